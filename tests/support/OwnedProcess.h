#pragma once

#include <QProcess>
#include <QStringList>

namespace TestSupport {

// A process a test or fixture starts (a session bus, a mock service, a helper server) that takes
// everything it starts with it. It runs in a process group of its own under a small warden shell,
// which ends the whole group when it is told to end (terminate()), and is told so by the kernel
// when the thread that started it ends: however the test's process ends (passing, failing,
// crashing, or killed by the runner's time limit), nothing of the group outlives it. Destroying
// the object ends the group at once.
//
// Used like a QProcess: set the program and arguments, then start(). Start it from a thread that
// lives as long as the process is needed (a test's main thread).
class OwnedProcess : public QProcess {
public:
    OwnedProcess() = default;
    ~OwnedProcess() override;

    // Starts program() with arguments() under the warden; the standard channels pass through.
    void start();
    void start(const QString& program, const QStringList& arguments);

    // Ends every process of the group now and waits for the warden.
    void endGroup();

private:
    qint64 m_group = 0;
};

// Readies a process about to be started so that the kernel ends it when the thread starting it
// ends, and so that it heads a process group of its own.
void endWithTheTest(QProcess& process);

} // namespace TestSupport
