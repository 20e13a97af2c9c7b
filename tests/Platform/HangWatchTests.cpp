#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Run by the test below as a process of its own: a test stuck on a wait nothing will end.
TEST(HangWatchHelper, WaitsForeverOnASemaphore)
{
    if (!qEnvironmentVariableIsSet("WAVELORE_HANG_WATCH_HELPER")) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    QSemaphore never;
    never.acquire();
}

// A hung test ends with its name and where each thread waits, instead of running silently into
// the test runner's time limit.
TEST(HangWatch, AHungTestEndsWithItsNameAndWhereEachThreadWaits)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAVELORE_HANG_WATCH_HELPER"), QStringLiteral("1"));
    // The helper never finishes; the deadline only decides how soon it is reported.
    environment.insert(QStringLiteral("WAVELORE_TEST_HANG_SECONDS"), QStringLiteral("1"));
    QProcess helper;
    helper.setProcessEnvironment(environment);
    helper.setStandardInputFile(QProcess::nullDevice());
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=HangWatchHelper.WaitsForeverOnASemaphore")});
    ASSERT_TRUE(helper.waitForStarted());
    // Generous: the watch and gdb need a second or two, far more on a busy machine.
    if (!helper.waitForFinished(240000)) {
        helper.kill();
        helper.waitForFinished();
        FAIL() << "the hung test was never stopped";
    }
    const QString report = QString::fromUtf8(helper.readAllStandardError());
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("HangWatchHelper.WaitsForeverOnASemaphore has not finished within 1 s")))
        << report.toStdString();
    if (!QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty()) {
        EXPECT_TRUE(report.contains(QStringLiteral("QSemaphore::acquire"))) << report.toStdString();
    }
}
