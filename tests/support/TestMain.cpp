// Shared main of every test program: a private home, data and config folder for the whole
// run (tests never touch the user's own), no session bus (tests that need one start a private
// bus), a fixed time zone, an application object whose event loop QCoro tasks run on, and a
// watch that reports where a hung test waits before the test runner's time limit kills it.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "support/HangWatch.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/wavelore-test-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("TZ", "UTC");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wavelore-tests-have-no-session-bus");
    // A program may ask for a screen of another size than the offscreen one: --screen=WxH. The
    // offscreen platform gets it whether it was chosen here or in the environment (as headless
    // machines often choose it); a test run on another platform keeps that platform's screens,
    // and a test that needs the size says so and skips.
    QStringList screen;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("--screen="))) {
            screen = argument.mid(9).split(QLatin1Char('x'));
        }
    }
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty()) {
        platform = "offscreen";
    }
    const bool offscreen = platform == "offscreen" || platform.startsWith("offscreen:");
    if (offscreen && screen.size() == 2 && !platform.contains("configfile=")) {
        const QString config = home.filePath(QStringLiteral("screen.json"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QStringLiteral(R"({"screens":[{"name":"desktop","x":0,"y":0,"width":%1,"height":%2,)"
                                      R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                           .arg(screen[0].toInt())
                           .arg(screen[1].toInt())
                           .toUtf8());
        }
        platform += ":configfile=" + config.toUtf8();
    }
    qputenv("QT_QPA_PLATFORM", platform);
    QDir().mkpath(home.path() + QStringLiteral("/data"));
    QDir().mkpath(home.path() + QStringLiteral("/config"));
    tzset();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    ::testing::InitGoogleTest(&argc, argv);
    // A minute inside the runner's limit for a test (set beside it in the build), leaving gdb
    // time to report on a busy machine, and far beyond what any test takes when it works. The
    // variable WAVELORE_TEST_HANG_SECONDS sets another (a test of the watch).
    const int hangSeconds = qEnvironmentVariableIntValue("WAVELORE_TEST_HANG_SECONDS");
    TestSupport::watchForHangs(std::chrono::seconds(hangSeconds > 0 ? hangSeconds : WAVELORE_TEST_HANG_SECONDS));
    return RUN_ALL_TESTS();
}
