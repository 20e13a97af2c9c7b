# Sourced by the build scripts: one compiler cache outside the clone, shared by every build
# folder and every clone of the project.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/wavelore-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
