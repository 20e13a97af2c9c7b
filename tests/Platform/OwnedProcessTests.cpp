#include "support/OwnedProcess.h"
#include "support/SessionBus.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const char* const kHelperMode = "WAVELORE_OWNED_PROCESS_HELPER";
const char* const kHelperReady = "WAVELORE_OWNED_PROCESS_READY";
const char* const kHelperMark = "WAVELORE_OWNED_PROCESS_MARK";

// The processes whose environment carries the mark, so started under the test that set it.
QList<qint64> processesMarked(const QByteArray& mark)
{
    QList<qint64> found;
    const QByteArray entry = QByteArray(kHelperMark) + '=' + mark;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number) {
            continue;
        }
        QFile environ(QStringLiteral("/proc/%1/environ").arg(name));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(entry)) {
            found.append(pid);
        }
    }
    return found;
}

QString describe(const QList<qint64>& pids)
{
    QStringList lines;
    for (const qint64 pid : pids) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        commandLine.open(QIODevice::ReadOnly);
        lines.append(QString::number(pid) + QLatin1Char(' ') +
                     QString::fromLocal8Bit(commandLine.readAll().replace('\0', ' ')));
    }
    return lines.join(QLatin1Char('\n'));
}

QByteArray cmakeQuoted(const QString& text)
{
    return '"' + text.toUtf8().replace('\\', "\\\\").replace('"', "\\\"") + '"';
}

} // namespace

// Run by the test below inside a child ctest run: a session bus with a mock notification server
// on it, as the notification tests start one, and then a failure or a wait nothing ends.
TEST(OwnedProcessHelper, StartsASessionBusWithAMockServerThenFailsOrHangs)
{
    const QByteArray mode = qgetenv(kHelperMode);
    if (mode.isEmpty()) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    TestSupport::PrivateSessionBus bus({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                        QStringLiteral("notification_daemon")});
    ASSERT_TRUE(bus.isRunning());
    QFile ready(qEnvironmentVariable(kHelperReady));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    if (mode == "hang") {
        QSemaphore never;
        never.acquire();
    }
    FAIL() << "fails on purpose while its session bus runs";
}

// Whatever a test starts ends with it, also when the test fails or the runner kills it at its time
// limit: a session bus and a mock server started by a fixture are gone once ctest has returned.
TEST(OwnedProcess, NothingATestStartedOutlivesItWhenItFailsOrIsKilledAtTheTimeLimit)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()) {
        GTEST_SKIP() << "dbus-run-session is missing (apt-get install dbus)";
    }
    const QTemporaryDir folder;
    const QByteArray mark = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QString program = QCoreApplication::applicationFilePath();
    QByteArray tests;
    // The hanging test is ended by ctest's limit, long before the hang watch would report it.
    for (const auto& [name, mode, limit] : {std::tuple{"fails", "fail", 600}, std::tuple{"hangs", "hang", 45}}) {
        const QString readyFile = folder.filePath(QString::fromLatin1(name) + QStringLiteral(".ready"));
        tests +=
            "add_test(" + QByteArray(name) + ' ' + cmakeQuoted(program) + " \"--gtest_filter=OwnedProcessHelper.*\")\n";
        tests += "set_tests_properties(" + QByteArray(name) + " PROPERTIES TIMEOUT " + QByteArray::number(limit) +
                 " ENVIRONMENT " +
                 cmakeQuoted(QStringLiteral("%1=%2;%3=%4;%5=%6;WAVELORE_TEST_HANG_SECONDS=3600")
                                 .arg(QString::fromLatin1(kHelperMode), QString::fromLatin1(mode),
                                      QString::fromLatin1(kHelperReady), readyFile, QString::fromLatin1(kHelperMark),
                                      QString::fromLatin1(mark))) +
                 ")\n";
    }
    TestSupport::writeFile(folder.filePath(QStringLiteral("CTestTestfile.cmake")), tests);

    const TestSupport::ProcessResult run = TestSupport::runProcess(
        QStringLiteral("ctest"), {QStringLiteral("--test-dir"), folder.path(), QStringLiteral("-j2")}, 600000);
    const std::string said = run.standardOutput.toStdString() + run.standardError.toStdString();
    EXPECT_NE(run.exitCode, 0) << said;
    EXPECT_TRUE(run.standardOutput.contains("fails ") && run.standardOutput.contains("***Failed")) << said;
    EXPECT_TRUE(run.standardOutput.contains("***Timeout")) << said;
    ASSERT_TRUE(QFile::exists(folder.filePath(QStringLiteral("fails.ready")))) << "the bus never ran\n" << said;
    ASSERT_TRUE(QFile::exists(folder.filePath(QStringLiteral("hangs.ready")))) << "the bus never ran\n" << said;

    // Processes told to end take a moment to go; one that stays would stay for good.
    QList<qint64> left;
    TestSupport::spinUntil(
        [&] {
            left = processesMarked(mark);
            return left.isEmpty();
        },
        60000);
    EXPECT_TRUE(left.isEmpty()) << "still running:\n" << describe(left).toStdString();
    for (const qint64 pid : left) {
        ::kill(pid_t(pid), SIGKILL);
    }
}
