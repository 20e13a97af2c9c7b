#include "Wavelore/App/SingleInstance.h"

#include "Wavelore/App/LibraryLock.h"

#include "support/LaunchedProgram.h"
#include "support/SessionBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using Wavelore::LibraryLock;
using Wavelore::SingleInstance;

namespace {

// A private session bus and named connections to it, as other processes would have.
class PrivateSession {
public:
    ~PrivateSession()
    {
        for (const QString& name : std::as_const(m_connections)) {
            QDBusConnection::disconnectFromBus(name);
        }
    }

    const QString& address() const { return m_bus.address(); }
    // A connection of its own, as another process would have.
    QDBusConnection connect(const QString& name)
    {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_bus.address(), name);
    }

private:
    TestSupport::PrivateSessionBus m_bus;
    QStringList m_connections;
};

// The program's surroundings in a test: the private bus, a temporary home, no display.
QProcessEnvironment programEnvironment(const QString& busAddress, const QTemporaryDir& home)
{
    return TestSupport::launchEnvironment(home.path(), busAddress);
}

// What a later launch asks of the program that owns the name.
QDBusMessage activation()
{
    return QDBusMessage::createMethodCall(SingleInstance::kServiceName, SingleInstance::kObjectPath,
                                          SingleInstance::kServiceName, QStringLiteral("Activate"));
}

// The real program, launched on the bus in that home, whose library has its downloader in place
// (so the launch fetches none).
void launchWithADownloader(QProcess& launch, const QString& busAddress, const QTemporaryDir& home)
{
    const QString tool = home.filePath(QStringLiteral("data/Wavelore/Tools/yt-dlp"));
    QDir().mkpath(QFileInfo(tool).path());
    TestSupport::writeFile(tool, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    launch.setProcessEnvironment(programEnvironment(busAddress, home));
    launch.setStandardInputFile(QProcess::nullDevice());
    TestSupport::endWithTheTest(launch);
    launch.start(QStringLiteral(WAVELORE_PROGRAM), {});
}

// The connection that holds the name in a program that is ending: it no longer answers.
const QString kSilentHolder = QStringLiteral("ending");

// Launches the real program while the connection kSilentHolder holds the name, and keeps what it
// says until it says `until`; it must still run then.
void launchWhileTheNameIsHeld(PrivateSession& session, const QTemporaryDir& home, QProcess& later, const QString& until,
                              QString& said)
{
    ASSERT_TRUE(session.connect(kSilentHolder).registerService(SingleInstance::kServiceName));
    ASSERT_NO_FATAL_FAILURE(launchWithADownloader(later, session.address(), home));
    said = TestSupport::saidUntil(later, until);
    ASSERT_EQ(later.state(), QProcess::Running)
        << "the launch ended with status " << later.exitCode() << ", saying: " << said.toStdString();
}

// The library, held by a program that has begun to end; none when another holds it.
std::unique_ptr<LibraryLock> heldByAnEndingProgram(const QString& library)
{
    std::unique_ptr<LibraryLock> lock = LibraryLock::claim(library);
    if (lock) {
        lock->announceEnding();
    }
    return lock;
}

// A private session bus, and a home whose library a program that has begun to end holds.
struct EndingProgram {
    PrivateSession session;
    QTemporaryDir home;
    QString root = home.filePath(QStringLiteral("data/Wavelore"));
    std::unique_ptr<LibraryLock> library = heldByAnEndingProgram(root);
};

} // namespace

TEST(SingleInstance, TheFirstLaunchOwnsTheNameAndALaterOneRaisesItInstead)
{
    PrivateSession session;
    ASSERT_FALSE(session.address().isEmpty()) << "dbus-run-session did not start";
    SingleInstance first(session.connect(QStringLiteral("first")));
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);

    // The first instance answers on the event loop while the later launch waits for it, so the
    // later one runs as a program of its own: the real one, which must end at once.
    QTemporaryDir home;
    QProcess second;
    second.setProcessEnvironment(programEnvironment(session.address(), home));
    second.setStandardInputFile(QProcess::nullDevice());
    TestSupport::endWithTheTest(second);
    second.start(QStringLiteral(WAVELORE_PROGRAM), {});
    ASSERT_TRUE(TestSupport::spinUntil([&] { return second.state() == QProcess::NotRunning; }, 120000))
        << "the second launch kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(activations, 1);
    // It opened no library of its own.
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral("data"))).exists());
}

TEST(SingleInstance, ATerminationSignalEndsTheRunningProgramCleanlyWithoutAsking)
{
    PrivateSession session;
    ASSERT_FALSE(session.address().isEmpty()) << "dbus-run-session did not start";
    QTemporaryDir home;
    QProcess program;
    program.setProcessEnvironment(programEnvironment(session.address(), home));
    program.setStandardInputFile(QProcess::nullDevice());
    TestSupport::endWithTheTest(program);
    program.start(QStringLiteral(WAVELORE_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(60000));

    // An answered activation means the program's event loop runs, so its handlers are in place.
    QDBusConnection caller = session.connect(QStringLiteral("caller"));
    ASSERT_TRUE(TestSupport::spinUntil(
        [&] {
            return program.state() == QProcess::NotRunning ||
                   caller.interface()->isServiceRegistered(SingleInstance::kServiceName).value();
        },
        120000));
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    TestSupport::raiseThenTerminate(program, caller, activation());
}

// A program that is ending may still hold the name while it no longer answers (its object is
// gone). A launch in that moment waits for the name instead of ending at once, then takes it
// and runs.
TEST(SingleInstance, ALaunchThatTheNamesEndingOwnerCannotAnswerWaitsForTheNameAndRuns)
{
    PrivateSession session;
    ASSERT_FALSE(session.address().isEmpty()) << "dbus-run-session did not start";
    QTemporaryDir home;
    QProcess later;
    QString said;
    ASSERT_NO_FATAL_FAILURE(
        launchWhileTheNameIsHeld(session, home, later, QStringLiteral("Waiting for it to close"), said));
    EXPECT_TRUE(said.contains(QStringLiteral("No such object path"))) << said.toStdString();

    // The ending program lets go of the name: the launch takes it and runs.
    ASSERT_TRUE(QDBusConnection(kSilentHolder).unregisterService(SingleInstance::kServiceName));
    QDBusConnection watcher = session.connect(QStringLiteral("watcher"));
    ASSERT_TRUE(TestSupport::spinUntil(
        [&] {
            return later.state() == QProcess::NotRunning ||
                   watcher.interface()->servicePid(SingleInstance::kServiceName).value() == uint(later.processId());
        },
        120000));
    ASSERT_EQ(later.state(), QProcess::Running) << QString::fromLocal8Bit(later.readAllStandardError()).toStdString();
    // It answers as the running program does.
    TestSupport::raiseThenTerminate(later, watcher, activation());
}

// A program that is ending and slow about it (a downloader that takes its time) may hold the name
// longer than a launch waits for it. The launch then does not end unheard: it goes on to wait for
// the library, which the ending program holds until it has gone, and starts once it is free.
TEST(SingleInstance, ALaunchWhoseNameOutlastsItsPatienceWaitsForTheLibraryOfTheEndingProgram)
{
    EndingProgram ending;
    ASSERT_FALSE(ending.session.address().isEmpty()) << "dbus-run-session did not start";
    ASSERT_NE(ending.library, nullptr);

    // Said once the launch has waited for the name as long as it does.
    QProcess later;
    QString said;
    ASSERT_NO_FATAL_FAILURE(
        launchWhileTheNameIsHeld(ending.session, ending.home, later, LibraryLock::waitingText(ending.root), said));
    EXPECT_TRUE(said.contains(QStringLiteral("Waiting for it to close"))) << said.toStdString();

    // The ending program has gone from the library: the launch takes it and runs.
    ending.library.reset();
    ASSERT_TRUE(TestSupport::spinUntil(
        [&] { return LibraryLock::claim(ending.root) == nullptr || later.state() == QProcess::NotRunning; }, 120000));
    ASSERT_EQ(later.state(), QProcess::Running) << QString::fromLocal8Bit(later.readAllStandardError()).toStdString();
    later.kill();
    ASSERT_TRUE(later.waitForFinished(-1));
}

// A double click on a launcher as the program ends: the first launch takes the name and waits for
// the library of the program that is ending; the second finds the name held by a program still
// starting. The starting program answers it (its window comes forward once it runs), so the second
// hands over and ends, instead of going unanswered and then finding the library held.
TEST(SingleInstance, ALaunchWhileTheNamesHolderWaitsForTheLibraryHandsOverToIt)
{
    EndingProgram ending;
    ASSERT_FALSE(ending.session.address().isEmpty()) << "dbus-run-session did not start";
    ASSERT_NE(ending.library, nullptr);

    QProcess starting;
    ASSERT_NO_FATAL_FAILURE(launchWithADownloader(starting, ending.session.address(), ending.home));
    const QString said = TestSupport::saidUntil(starting, LibraryLock::waitingText(ending.root));
    ASSERT_EQ(starting.state(), QProcess::Running)
        << "the launch ended with status " << starting.exitCode() << ", saying: " << said.toStdString();
    QDBusConnection watcher = ending.session.connect(QStringLiteral("watcher"));
    ASSERT_EQ(watcher.interface()->servicePid(SingleInstance::kServiceName).value(), uint(starting.processId()))
        << "the first launch holds the name while it waits";

    // The second launch, from the same launcher.
    QProcess second;
    ASSERT_NO_FATAL_FAILURE(launchWithADownloader(second, ending.session.address(), ending.home));
    ASSERT_TRUE(TestSupport::spinUntil([&] { return second.state() == QProcess::NotRunning; }, 120000))
        << "the second launch kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(starting.state(), QProcess::Running) << "the first launch still waits for the library";

    // The ending program goes: the first launch takes the library and runs as the program does.
    ending.library.reset();
    TestSupport::raiseThenTerminate(starting, watcher, activation(), ending.root);
}

TEST(SingleInstance, TheNameIsFreeAgainOnceItsOwnerHasGone)
{
    PrivateSession session;
    ASSERT_FALSE(session.address().isEmpty()) << "dbus-run-session did not start";
    QDBusConnection watcher = session.connect(QStringLiteral("watcher"));
    {
        SingleInstance first(session.connect(QStringLiteral("first")));
        ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
        EXPECT_TRUE(watcher.interface()->isServiceRegistered(SingleInstance::kServiceName).value());
    }
    EXPECT_TRUE(TestSupport::spinUntil(
        [&] { return !watcher.interface()->isServiceRegistered(SingleInstance::kServiceName).value(); }, 60000));
    SingleInstance next(session.connect(QStringLiteral("next")));
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
}

TEST(SingleInstance, WithoutASessionBusEveryLaunchRunsAlone)
{
    SingleInstance alone(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus")));
    EXPECT_EQ(alone.claim(), SingleInstance::Role::alone);
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}
