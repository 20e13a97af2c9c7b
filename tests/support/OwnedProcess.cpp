#include "support/OwnedProcess.h"

#include <QStringList>

#include <cerrno>
#include <csignal>

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// The warden: runs the command as a child in its own group (standard input kept through another
// descriptor: a background command's own is /dev/null before any redirection) and, told to end or losing its parent,
// ends the whole group. When the command ends by itself, whatever it left in the group ends with it.
constexpr const char* kWarden = R"(exec 3<&0
trap 'kill -KILL 0' TERM HUP INT
"$@" 0<&3 3<&- &
exec 3<&-
wait $!
status=$?
trap '' TERM
kill -TERM 0 2>/dev/null
exit $status)";

} // namespace

void endWithTheTest(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The test may have ended between the fork and the line above.
        if (::getppid() != parent) {
            ::_exit(127);
        }
    });
}

OwnedProcess::~OwnedProcess()
{
    endGroup();
}

void OwnedProcess::start()
{
    const QString command = program();
    const QStringList commandArguments = arguments();
    endWithTheTest(*this);
    setProgram(QStringLiteral("/bin/sh"));
    setArguments(
        QStringList{QStringLiteral("-c"), QString::fromLatin1(kWarden), QStringLiteral("owned-process"), command} +
        commandArguments);
    QProcess::start();
    if (const qint64 pid = processId(); pid > 0) {
        // Set here as well, so that a group signal sent before the child has run its own
        // setpgid still reaches it.
        ::setpgid(pid_t(pid), pid_t(pid));
        m_group = pid;
    }
}

void OwnedProcess::start(const QString& program, const QStringList& arguments)
{
    setProgram(program);
    setArguments(arguments);
    start();
}

void OwnedProcess::endGroup()
{
    if (m_group <= 0) {
        return;
    }
    // While the warden or anything of its group lives, the group's number is theirs alone.
    ::kill(-pid_t(m_group), SIGKILL);
    if (state() != QProcess::NotRunning) {
        waitForFinished(30000);
    }
    m_group = 0;
}

} // namespace TestSupport
