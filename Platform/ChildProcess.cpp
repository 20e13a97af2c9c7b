#include "Platform/ChildProcess.h"

#include "Platform/Error.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcoroprocess.h>

#include <csignal>
#include <memory>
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
    QProcess process;
    QByteArray output;
    QByteArray error;
    std::unique_ptr<LineSplitter> splitter;
    QTimer killTimer;
};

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

} // namespace Platform
