#include "MainWindowFixture.h"

#include "Wavelore/App/TrayMenu.h"
#include "support/OwnedProcess.h"
#include "support/SessionBus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <iostream>

using namespace Wavelore;

namespace {

const char* const kChildBus = "WAVELORE_TRAY_TEST_BUS";

// A private session bus with a mock tray host (python3-dbusmock and a template of ours).
class MockTrayHost {
public:
    MockTrayHost()
        : m_bus({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                 TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/status_notifier_watcher.py")})
    {
        if (m_bus.isRunning()) {
            m_ready = TestSupport::spinUntil(
                [this] {
                    return python(QStringLiteral("print(int(watcher.Get('org.kde.StatusNotifierWatcher', "
                                                 "'IsStatusNotifierHostRegistered', "
                                                 "dbus_interface='org.freedesktop.DBus.Properties')))"))
                               .trimmed() == "1";
                },
                60000);
        }
    }

    const QString& address() const { return m_bus.address(); }
    bool isReady() const { return m_ready; }

    // What a tray shows for a label: "_x" marks a mnemonic, "__" is an underscore.
    static QString displayed(QString label)
    {
        label.replace(QStringLiteral("__"), QStringLiteral("\x01"));
        label.remove(QLatin1Char('_'));
        return label.replace(QStringLiteral("\x01"), QStringLiteral("_"));
    }

    // The labels of every item of every tray menu registered with the host, read over the bus
    // as a tray host reads them (depth first, submenus included).
    QStringList menuLabels() const
    {
        const QByteArray out = python(QStringLiteral(R"(
mock = dbus.Interface(watcher, 'org.freedesktop.DBus.Mock')
labels = []
def walk(node):
    props = node[1]
    if 'label' in props:
        labels.append(str(props['label']))
    for child in node[2]:
        walk(child)
for _, args in mock.GetMethodCalls('RegisterStatusNotifierItem'):
    service = str(args[0])
    item = bus.get_object(service, '/StatusNotifierItem')
    menu_path = item.Get('org.kde.StatusNotifierItem', 'Menu', dbus_interface='org.freedesktop.DBus.Properties')
    menu = dbus.Interface(bus.get_object(service, menu_path), 'com.canonical.dbusmenu')
    walk(menu.GetLayout(0, -1, ['label'])[1])
print(json.dumps(labels))
)"));
        QStringList labels;
        for (const QJsonValue& label : QJsonDocument::fromJson(out).array()) {
            labels.append(displayed(label.toString()));
        }
        return labels;
    }

private:
    QByteArray python(const QString& body) const
    {
        const QString script = QStringLiteral("import json, sys, dbus\n"
                                              "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                                              "watcher = bus.get_object('org.kde.StatusNotifierWatcher', "
                                              "'/StatusNotifierWatcher')\n") +
                               body;
        return TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), script, m_bus.address()})
            .standardOutput;
    }

    TestSupport::PrivateSessionBus m_bus;
    bool m_ready = false;
};

} // namespace

// Runs only as the child of the test below: shows the tray over a small library on the bus it
// is given until its input closes.
class TrayChild : public MainWindowFixture::MainWindowTest {};

TEST_F(TrayChild, ShowsTheTrayUntilItsInputCloses)
{
    if (qEnvironmentVariableIsEmpty(kChildBus)) {
        GTEST_SKIP() << "runs only as a child of TrayOverBus";
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv(kChildBus));
    makeController();
    PodcastFeed* feed = addFeed(QStringLiteral("Show & Tell"));
    addEpisode(feed, QStringLiteral("First Episode"))->setCreatedAt(clock.now());
    TrayMenu tray(*controller, {[] {}, [] {}, {}, [] {}});
    ASSERT_TRUE(tray.showInTray(QSystemTrayIcon::isSystemTrayAvailable())) << "no tray on the mock host's bus";
    std::cout << "ready" << std::endl;
    // The event loop answers the host while we wait for the parent to close our input.
    QSocketNotifier closed(0, QSocketNotifier::Read);
    bool done = false;
    QObject::connect(&closed, &QSocketNotifier::activated, [&] { done = true; });
    TestSupport::spinUntil([&] { return done; }, 240000);
}

TEST(TrayOverBus, TheTrayMenuIsReadOverTheBusByTheDesktopsTrayHost)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        GTEST_SKIP() << "xvfb-run is missing: the desktop tray needs an X server (apt-get install xvfb)";
    }
    MockTrayHost host;
    if (!host.isReady()) {
        GTEST_SKIP() << "the session offers no StatusNotifierWatcher: python3-dbusmock could not start one";
    }
    // xvfb-run starts an X server beside the child: the group ends with the test.
    TestSupport::OwnedProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildBus), host.address());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral("xvfb-run"),
                {QStringLiteral("-a"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=TrayChild.ShowsTheTrayUntilItsInputCloses")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    TestSupport::spinUntil(
        [&] {
            output += child.readAllStandardOutput();
            return output.contains("ready") || child.state() == QProcess::NotRunning;
        },
        120000);
    ASSERT_TRUE(output.contains("ready")) << output.toStdString() << child.readAllStandardError().toStdString();

    QStringList labels;
    TestSupport::spinUntil(
        [&] {
            labels = host.menuLabels();
            return labels.contains(QStringLiteral("Quit Wavelore"));
        },
        60000);
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(60000));

    const QString joined = labels.join(QLatin1Char('|'));
    for (const QString& expected :
         {QStringLiteral("Open Wavelore"), QStringLiteral("Paste YouTube URL"), QStringLiteral("Pause Downloads"),
          QStringLiteral("Sync Channels Now"), QStringLiteral("Show Downloads & Processing"),
          QStringLiteral("Recently Added"), QStringLiteral("Feeds"), QStringLiteral("Quit Wavelore")}) {
        EXPECT_TRUE(labels.contains(expected)) << expected.toStdString() << " not in " << joined.toStdString();
    }
    // Titles from the library arrive as written ("&" is no mnemonic mark on the bus either).
    EXPECT_TRUE(labels.contains(QStringLiteral("Show & Tell"))) << joined.toStdString();
    EXPECT_TRUE(joined.contains(QStringLiteral("First Episode"))) << joined.toStdString();
}
