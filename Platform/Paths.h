#pragma once

#include <QString>

namespace Platform {

// $XDG_DATA_HOME, else ~/.local/share (read on every call, so tests can point it elsewhere).
QString dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();
// The library's root folder: <data home>/Wavelore.
QString libraryRoot();
// The folder of the program's settings: <config home>/Wavelore.
QString configFolder();

} // namespace Platform
