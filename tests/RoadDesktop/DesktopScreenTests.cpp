// A test program started with --screen=WxH runs on a screen of that size, also when the
// environment already chooses the offscreen platform, as headless machines often do.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdio>

// Run by the test below as a process of its own: prints the size of the screen it runs on.
TEST(DesktopScreenHelper, PrintsTheScreenItRunsOn)
{
    if (qEnvironmentVariableIsEmpty("WAVELORE_SCREEN_HELPER")) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    const QSize size = QGuiApplication::primaryScreen()->size();
    std::printf("screen %dx%d\n", size.width(), size.height());
    std::fflush(stdout);
}

TEST(DesktopScreen, TheScreenAskedForIsGivenAlsoWhenTheEnvironmentChoosesOffscreen)
{
    for (const char* platform : {"", "offscreen"}) {
        SCOPED_TRACE(platform);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAVELORE_SCREEN_HELPER"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--screen=1366x768"),
                      QStringLiteral("--gtest_filter=DesktopScreenHelper.PrintsTheScreenItRunsOn")});
        ASSERT_TRUE(helper.waitForStarted());
        ASSERT_TRUE(helper.waitForFinished(-1));
        const QString output = QString::fromUtf8(helper.readAllStandardOutput());
        EXPECT_EQ(helper.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("screen 1366x768\n"))) << output.toStdString();
    }
}
