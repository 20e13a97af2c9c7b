# wavelore_module(<target> DIRS <dir>... [EXCLUDE <subdir>...] [LIBS <lib>...])
# One static library per module. Sources are collected from the listed folders so that
# adding a file never needs an edit here. EXCLUDE names subfolders (relative to the module's
# folder) that belong to another target, such as a kit's widgets.
function(wavelore_module target)
    cmake_parse_arguments(ARG "" "" "DIRS;LIBS;EXCLUDE" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h"
            "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.qrc")
        list(APPEND sources ${found})
    endforeach()
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(\\./)?${excluded}/")
    endforeach()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    wavelore_autogen_follows_sources(${target} "${sources}")
endfunction()

# With Ninja, Qt's moc step reruns only when a file it has already seen changes, so a header
# added to a globbed folder would never be moc'ed in an existing build folder. When the list of
# sources changes, the step's output stamp is removed, which makes it run again.
function(wavelore_autogen_follows_sources target sources)
    set(listing_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
    string(REPLACE ";" "\n" listing "${sources}")
    set(previous "")
    if(EXISTS "${listing_file}")
        file(READ "${listing_file}" previous)
    endif()
    if(NOT previous STREQUAL listing)
        file(WRITE "${listing_file}" "${listing}")
        file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    endif()
endfunction()

# How long one test may run before the test runner ends it. The slowest cutting tests take close
# to four minutes when the machine is busy; twice that leaves room for a busier one. A test still
# running a minute before the limit reports where it waits (the test programs' shared main).
set(WAVELORE_TEST_TIMEOUT 600)
math(EXPR WAVELORE_TEST_HANG_SECONDS "${WAVELORE_TEST_TIMEOUT} - 60")

# wavelore_test(<target> DIRS <dir>... LIBS <lib>... [ARGS <argument>...] [FILTER <gtest filter>])
# One test program per module; every GoogleTest case (that FILTER lets through) becomes its own
# CTest test, run with ARGS.
function(wavelore_test target)
    cmake_parse_arguments(ARG "" "FILTER" "DIRS;LIBS;ARGS" ${ARGN})
    # FILTER (a GoogleTest filter) leaves the cases it excludes to a registration of their own.
    set(filter)
    if(ARG_FILTER)
        set(filter TEST_FILTER "${ARG_FILTER}")
    endif()
    set(sources)
    foreach(dir IN LISTS ARG_DIRS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
        list(APPEND sources ${found})
    endforeach()
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE WaveloreTestSupport ${ARG_LIBS})
    wavelore_autogen_follows_sources(${target} "${sources}")
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        # Listing a Qt test program's cases can take well over the default 5 s on a busy machine;
        # a listing that times out would leave its program's tests out of the run.
        DISCOVERY_TIMEOUT 120
        EXTRA_ARGS ${ARG_ARGS}
        ${filter}
        # One variable only: a ";" in the value would split it into property names at one of the
        # module's list expansions, losing the rest (the fixture cache then landed under /tmp,
        # shared with every other checkout, and the time-out was dropped). The test support
        # library knows the build's fixture cache itself.
        PROPERTIES ENVIRONMENT "WAVELORE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                   TIMEOUT ${WAVELORE_TEST_TIMEOUT})
endfunction()
