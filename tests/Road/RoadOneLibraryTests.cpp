// One library, one program: a second program started on a library in use says so and ends
// without touching it, and the first one's work goes on.
#include "RoadFixture.h"
#include "RoadLaunch.h"

#include "Wavelore/App/LibraryLock.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace Wavelore;
using RoadFixture::launchProgramOnLibrary;
using RoadFixture::RoadTest;

// Without a session bus nothing tells the two launches apart but the library itself. A second
// program on it used to sweep the first one's download in progress away as a leftover.
TEST_F(RoadTest, ASecondProgramOnALibraryInUseIsRefusedAndTheFirstOnesImportCompletes)
{
    // The first program takes its library as main() does, and is importing a video whose
    // download has begun in the library and waits for the gate.
    const std::unique_ptr<LibraryLock> firstLock = LibraryLock::claim(library.path());
    ASSERT_NE(firstLock, nullptr);
    const QString gate = scratch.filePath(QStringLiteral("gate"));
    setScenario(videoMetadata(QStringLiteral("Slow Tide")), ImportFixture::sineM4a(), QStringLiteral("m4a"),
                QJsonObject{{QStringLiteral("download_gate"), gate}});
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    ASSERT_TRUE(runUntil([&] { return !filesUnderFeeds(true).filter(QStringLiteral(".m4a")).isEmpty(); }))
        << "the download has begun";
    const QStringList inProgress = filesUnderFeeds(true).filter(QStringLiteral(".m4a"));

    // The second program: the real one, in a home of its own whose library is the same folder,
    // with no session bus and no display.
    QTemporaryDir home;
    QProcess second;
    ASSERT_NO_FATAL_FAILURE(launchProgramOnLibrary(second, home, library.path()));
    ASSERT_TRUE(ImportFixture::spinUntil([&] { return second.state() == QProcess::NotRunning; }, 120000))
        << "the second program kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_TRUE(said.contains(LibraryLock::inUseText(home.filePath(QStringLiteral("data/Wavelore")))))
        << said.toStdString();
    for (const QString& file : inProgress) {
        EXPECT_TRUE(QFileInfo::exists(library.filePath(QStringLiteral("Feeds/") + file)))
            << "the download in progress is still there: " << file.toStdString();
    }

    // The first program's import goes on to its end.
    TestSupport::writeFile(gate, "open");
    ASSERT_TRUE(ImportFixture::spinUntil([&] { return jobsSettled() && episodes().size() == 1; }, 120000));
    const Episode* episode = episodes().front();
    EXPECT_EQ(episode->title(), QStringLiteral("Slow Tide"));
    const std::optional<QUrl> audio = app().mediaURL(*episode, MediaKind::audio);
    ASSERT_TRUE(audio.has_value());
    EXPECT_TRUE(QFileInfo(audio->toLocalFile()).size() > 0) << audio->toLocalFile().toStdString();
}

// A program that is ending holds its library until its last work is written. A launch in that
// moment waits, saying so, and starts once the library is free, rather than giving up.
TEST_F(RoadTest, ALaunchWhileTheProgramOnTheLibraryIsEndingWaitsAndThenStarts)
{
    std::unique_ptr<LibraryLock> ending = LibraryLock::claim(library.path());
    ASSERT_NE(ending, nullptr);
    ending->announceEnding();
    QTemporaryDir home;
    QProcess later;
    ASSERT_NO_FATAL_FAILURE(launchProgramOnLibrary(later, home, library.path()));
    const QString waiting = LibraryLock::waitingText(home.filePath(QStringLiteral("data/Wavelore")));
    const QString said = TestSupport::saidUntil(later, waiting);
    ASSERT_TRUE(said.contains(waiting)) << said.toStdString();
    ASSERT_EQ(later.state(), QProcess::Running) << said.toStdString();

    // The ending program lets go: the later one takes the library and runs.
    ending.reset();
    ASSERT_TRUE(ImportFixture::spinUntil(
        [&] { return LibraryLock::claim(library.path()) == nullptr || later.state() == QProcess::NotRunning; },
        120000));
    ASSERT_EQ(later.state(), QProcess::Running) << QString::fromLocal8Bit(later.readAllStandardError()).toStdString();
    later.kill();
    ASSERT_TRUE(later.waitForFinished(-1));
}
