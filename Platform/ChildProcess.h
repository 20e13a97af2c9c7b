#pragma once

#include "Platform/Async/CancellationToken.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace Platform {

struct ChildProcessResult {
    // The exit status, or the signal number for a process ended by a signal.
    int exitStatus = 0;
    bool endedBySignal = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

struct ChildProcessOptions {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Called on the main thread with each line of standard output (without its terminator) while
    // the process runs. A line feed and a carriage return each end a line. Lines are split on
    // bytes, so a chunk that ends inside a UTF-8 character never garbles the next line.
    std::function<void(const QByteArray& line)> onOutputLine;
    CancellationToken token;
    // After a cancellation: SIGTERM to the whole process group, then SIGKILL after this grace.
    std::chrono::milliseconds killGrace{3000};
};

// Runs a program (never through a shell) in a process group of its own, with standard input
// from /dev/null, and collects all of its output. A cancellation, also one that arrives
// before the start, stops the program and its children and throws Error::cancelled() —
// whatever the exit status. So does endRunningChildProcesses. A program that cannot be started
// throws Platform::Error.
QCoro::Task<ChildProcessResult> runChildProcess(QString program, QStringList arguments, ChildProcessOptions options);

// For a program that quits: every program runChildProcess started that has not ended gets
// SIGTERM with its whole process group, and what is left of a group after the grace gets
// SIGKILL. Returns at once when none runs, and as soon as the groups are gone otherwise, so a
// quit stays quick. Only groups whose program has not been reaped are signalled: the id of one
// that has ended may by then belong to a process that is not ours. Call it on the thread the
// programs were started on.
void endRunningChildProcesses(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

} // namespace Platform
