// A program that quits ends the programs it started, with everything those started in turn, and
// signals no process that is not known to be one of them.
#include "Platform/ChildProcess.h"
#include "Platform/Error.h"

#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

using namespace Platform;
using namespace std::chrono_literals;

namespace {

// A process as /proc shows it. Its start time tells it from a later process given the same id.
struct ProcessIdentity {
    qint64 pid = 0;
    QByteArray startTime;
};

// The fields of /proc/<pid>/stat after the name: state, parent, group, … (empty when gone).
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

ProcessIdentity identify(const QByteArray& pid)
{
    ProcessIdentity identity{pid.toLongLong(), {}};
    const QList<QByteArray> fields = statFields(identity.pid);
    if (fields.size() > 19) {
        identity.startTime = fields.at(19);
    }
    return identity;
}

// Whether the process still runs: neither gone, nor ended and waiting to be reaped, nor replaced.
bool runs(const ProcessIdentity& process)
{
    const QList<QByteArray> fields = statFields(process.pid);
    return fields.size() > 19 && fields.at(0) != "Z" && fields.at(0) != "X" && fields.at(19) == process.startTime;
}

// Ends a process the test started, where it still runs.
void endNow(const ProcessIdentity& process)
{
    if (process.pid > 0 && runs(process)) {
        ::kill(pid_t(process.pid), SIGKILL);
    }
}

// Ends a process the test left running, whatever the test's outcome.
struct EndsAtScopeExit {
    ProcessIdentity process;
    ~EndsAtScopeExit() { endNow(process); }
};

// Starts a shell script; its first line of output is kept in firstLine.
QCoro::Task<ChildProcessResult> runScript(const QString& script, QList<QByteArray>& firstLine)
{
    ChildProcessOptions options;
    options.onOutputLine = [&firstLine](const QByteArray& line) {
        if (firstLine.isEmpty()) {
            firstLine = line.split(' ');
        }
    };
    return runChildProcess(QStringLiteral("sh"), {QStringLiteral("-c"), script}, std::move(options));
}

bool endsAsCancelled(QCoro::Task<ChildProcessResult>&& run)
{
    try {
        TestSupport::await(std::move(run));
    } catch (const Error& error) {
        return error.isCancellation();
    }
    return false;
}

} // namespace

// A running program and the program it started in the background (each script prints the
// shell's id and its child's): after the quit's call both are gone, also where they ignore
// SIGTERM, and the run ends as a cancelled one, not as a failure of the program.
TEST(ChildProcessesAtQuit, EndWithEverythingTheyStartedWhetherOrNotTheyHeedSIGTERM)
{
    struct Case {
        const char* what;
        const char* script;
    };
    const Case cases[] = {
        {"both end on SIGTERM", "sleep 300 & echo $$ $!; wait"},
        {"both ignore SIGTERM", "trap '' TERM; sleep 300 & echo $$ $!; wait"},
        {"the shell ends, its child ignores SIGTERM", "(trap '' TERM; exec sleep 300) & echo $$ $!; wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<QByteArray> pids;
        QCoro::Task<ChildProcessResult> run = runScript(QString::fromLatin1(c.script), pids);
        ASSERT_TRUE(TestSupport::spinUntil([&] { return pids.size() == 2; }, 120000)) << "the script has begun";
        const ProcessIdentity shell = identify(pids.at(0));
        const EndsAtScopeExit child{identify(pids.at(1))};
        ASSERT_TRUE(runs(shell));
        ASSERT_TRUE(runs(child.process));

        endRunningChildProcesses(100ms);
        const bool gone = TestSupport::spinUntil([&] { return !runs(shell) && !runs(child.process); }, 120000);
        EXPECT_TRUE(gone) << "the shell runs: " << runs(shell) << ", its child runs: " << runs(child.process);
        if (!gone) {
            endNow(child.process);
            endNow(shell);
        }
        EXPECT_TRUE(endsAsCancelled(std::move(run)));
    }
}

// Once a program has ended and been reaped, its id may belong to another process. Here the
// process that keeps that id as its group is one the ended shell left behind: the quit's call
// leaves it alone, while it ends the program that still runs beside it.
TEST(ChildProcessesAtQuit, NeverSignalTheIdOfAProgramThatHasEnded)
{
    QList<QByteArray> leftBehind;
    const ChildProcessResult ended =
        TestSupport::await(runScript(QStringLiteral("sleep 300 >/dev/null 2>&1 & echo $!"), leftBehind));
    ASSERT_EQ(ended.exitStatus, 0);
    ASSERT_EQ(leftBehind.size(), 1);
    const EndsAtScopeExit leftover{identify(leftBehind.at(0))};
    ASSERT_TRUE(runs(leftover.process));

    QList<QByteArray> pids;
    QCoro::Task<ChildProcessResult> running = runScript(QStringLiteral("echo $$; exec sleep 300"), pids);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return pids.size() == 1; }, 120000)) << "the script has begun";
    const ProcessIdentity stillRunning = identify(pids.at(0));

    endRunningChildProcesses(100ms);
    const bool gone = TestSupport::spinUntil([&] { return !runs(stillRunning); }, 120000);
    EXPECT_TRUE(gone);
    if (!gone) {
        endNow(stillRunning);
    }
    EXPECT_TRUE(endsAsCancelled(std::move(running)));
    EXPECT_TRUE(runs(leftover.process)) << "a process in the ended program's group was signalled";
}
