#include "Platform/ChildProcess.h"

#include "Platform/Error.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcoroprocess.h>

#include <QHash>
#include <QSet>

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace Platform {

namespace {

// Splits standard output into lines as it arrives. Scanning resumes where it stopped, so a
// long line that arrives in many chunks is scanned once (no quadratic rescans).
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(const QByteArray&)> sink) : m_sink(std::move(sink)) {}

    void feed(const QByteArray& bytes)
    {
        m_pending.append(bytes);
        qsizetype start = 0;
        for (qsizetype i = m_scanned; i < m_pending.size(); ++i) {
            const char c = m_pending.at(i);
            if (c == '\n' || c == '\r') {
                m_sink(m_pending.mid(start, i - start));
                start = i + 1;
            }
        }
        m_pending.remove(0, start);
        m_scanned = m_pending.size();
    }

private:
    std::function<void(const QByteArray&)> m_sink;
    QByteArray m_pending;
    qsizetype m_scanned = 0;
};

void signalGroup(qint64 pid, int signal)
{
    if (pid > 0) {
        ::kill(-pid_t(pid), signal);
    }
}

struct RunState {
    ~RunState();

    // Declared before the process, so that they outlive it: the process's destructor may still
    // report the program's end.
    qint64 registeredPid = 0;
    std::atomic<bool> endedByQuit = false;
    QProcess process;
    QByteArray output;
    QByteArray error;
    std::unique_ptr<LineSplitter> splitter;
    QTimer killTimer;
};

// The programs that run now, by process id (also their group's id), from their start until
// Qt has reaped them; endRunningChildProcesses signals these and no other.
struct RunningChildren {
    std::mutex mutex;
    QHash<qint64, RunState*> states;
};

RunningChildren& runningChildren()
{
    static RunningChildren children;
    return children;
}

void registerRunning(RunState& state, qint64 pid)
{
    RunningChildren& children = runningChildren();
    const std::lock_guard lock(children.mutex);
    state.registeredPid = pid;
    children.states.insert(pid, &state);
}

void forgetRunning(RunState& state)
{
    RunningChildren& children = runningChildren();
    const std::lock_guard lock(children.mutex);
    if (state.registeredPid > 0 && children.states.value(state.registeredPid) == &state) {
        children.states.remove(state.registeredPid);
    }
    state.registeredPid = 0;
}

RunState::~RunState() { forgetRunning(*this); }

// Which of the groups still hold a process that has not ended (a zombie has ended).
QSet<qint64> groupsWithLiveMembers(const QSet<qint64>& groups)
{
    QSet<qint64> live;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return groups;
    }
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        const QByteArray path = QByteArray("/proc/") + entry->d_name + "/stat";
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got <= 0) {
            continue;
        }
        // "pid (name) state ppid pgrp …"; the name may hold spaces and parentheses.
        const QByteArray stat(buffer, got);
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 3 || fields.at(0) == "Z" || fields.at(0) == "X") {
            continue;
        }
        const qint64 group = fields.at(2).toLongLong();
        if (groups.contains(group)) {
            live.insert(group);
        }
    }
    ::closedir(proc);
    return live;
}

void wireUp(RunState& state, ChildProcessOptions& options)
{
    RunState* raw = &state;
    if (options.onOutputLine) {
        state.splitter = std::make_unique<LineSplitter>(options.onOutputLine);
    }
    QObject::connect(&state.process, &QProcess::readyReadStandardOutput, &state.process, [raw] {
        const QByteArray bytes = raw->process.readAllStandardOutput();
        raw->output.append(bytes);
        if (raw->splitter) {
            raw->splitter->feed(bytes);
        }
    });
    QObject::connect(&state.process, &QProcess::readyReadStandardError, &state.process,
                     [raw] { raw->error.append(raw->process.readAllStandardError()); });
    // The process is reaped just before it reports NotRunning, on this thread: from then on its
    // id is not ours to signal.
    QObject::connect(&state.process, &QProcess::stateChanged, &state.process, [raw](QProcess::ProcessState now) {
        if (now == QProcess::NotRunning) {
            forgetRunning(*raw);
        }
    });
    state.killTimer.setSingleShot(true);
    QObject::connect(&state.killTimer, &QTimer::timeout, &state.process,
                     [raw] { signalGroup(raw->process.processId(), SIGKILL); });
}

int cancelHandler(CancellationToken& token, RunState& state, std::chrono::milliseconds grace)
{
    QPointer<QProcess> process(&state.process);
    QTimer* killTimer = &state.killTimer;
    return token.onCancel([process, killTimer, grace] {
        // The token may be cancelled on any thread; the process lives on this one.
        QMetaObject::invokeMethod(
            process.data(),
            [process, killTimer, grace] {
                if (process && process->state() != QProcess::NotRunning) {
                    signalGroup(process->processId(), SIGTERM);
                    killTimer->start(grace);
                }
            },
            Qt::QueuedConnection);
    });
}

} // namespace

QCoro::Task<ChildProcessResult> runChildProcess(QString program, QStringList arguments, ChildProcessOptions options)
{
    options.token.throwIfCancelled();
    auto state = std::make_unique<RunState>();
    state->process.setProgram(program);
    state->process.setArguments(arguments);
    state->process.setProcessEnvironment(options.environment);
    state->process.setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so a cancel reaches the program's own children too.
    state->process.setChildProcessModifier([] { ::setpgid(0, 0); });
    wireUp(*state, options);
    const int handlerId = cancelHandler(options.token, *state, options.killGrace);

    state->process.start();
    if (const qint64 forked = state->process.processId(); forked > 0) {
        // The parent sets the group as well, so a group signal sent before the child has run
        // its own setpgid still reaches it.
        ::setpgid(pid_t(forked), pid_t(forked));
        registerRunning(*state, forked);
    }
    const bool started = co_await qCoro(state->process).waitForStarted(-1);
    if (!started) {
        options.token.removeHandler(handlerId);
        if (options.token.isCancelled()) {
            throw Error::cancelled();
        }
        throw waveloreError(QStringLiteral("Could not start %1: %2").arg(program, state->process.errorString()));
    }
    const qint64 pid = state->process.processId();
    // A cancel that came while the program was starting found no running process yet.
    if (options.token.isCancelled()) {
        signalGroup(pid, SIGTERM);
        state->killTimer.start(options.killGrace);
    }
    co_await qCoro(state->process).waitForFinished(-1);
    options.token.removeHandler(handlerId);
    state->killTimer.stop();
    forgetRunning(*state);
    if (state->endedByQuit) {
        throw Error::cancelled();
    }
    if (options.token.isCancelled()) {
        // Whatever the group left behind is ended too.
        signalGroup(pid, SIGKILL);
        throw Error::cancelled();
    }
    const QByteArray rest = state->process.readAllStandardOutput();
    state->output.append(rest);
    if (state->splitter) {
        state->splitter->feed(rest);
    }
    state->error.append(state->process.readAllStandardError());

    ChildProcessResult result;
    result.endedBySignal = state->process.exitStatus() == QProcess::CrashExit;
    result.exitStatus = state->process.exitCode();
    result.standardOutput = std::move(state->output);
    result.standardError = std::move(state->error);
    co_return result;
}

void endRunningChildProcesses(std::chrono::milliseconds grace)
{
    QSet<qint64> groups;
    {
        RunningChildren& children = runningChildren();
        const std::lock_guard lock(children.mutex);
        for (auto it = children.states.cbegin(); it != children.states.cend(); ++it) {
            it.value()->endedByQuit = true;
            groups.insert(it.key());
        }
    }
    if (groups.isEmpty()) {
        return;
    }
    for (const qint64 group : std::as_const(groups)) {
        signalGroup(group, SIGTERM);
    }
    // The programs are not reaped while this runs (Qt reaps them on this thread), so their
    // group ids stay theirs until the end.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    QSet<qint64> left = groupsWithLiveMembers(groups);
    while (!left.isEmpty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        left = groupsWithLiveMembers(left);
    }
    for (const qint64 group : std::as_const(left)) {
        signalGroup(group, SIGKILL);
    }
}

} // namespace Platform
