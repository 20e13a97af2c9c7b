#pragma once

#include <QString>
#include <QStringList>

namespace BenchSupport {

// Wall time in seconds of running a reference command (no shell), best of `repeats`.
double timeCommand(const QString& program, const QStringList& arguments, int repeats = 3);

// A scratch folder for one benchmark run, removed at exit; also points HOME and the XDG
// folders there so nothing touches the user's own files.
QString scratchFolder();

} // namespace BenchSupport
