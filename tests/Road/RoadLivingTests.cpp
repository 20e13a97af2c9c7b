// Living with the program: settings that outlast a restart, retention that keeps the library in
// bounds, a storage dashboard that agrees with du, a downloads window that shows and cancels
// work, and quitting that asks only where it should.
#include "RoadFixture.h"
#include "Platform/Async/Concurrent.h"

#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Support/UUID+Wavelore.h"
#include "Wavelore/Views/Downloads/DownloadsModel.h"
#include "Wavelore/Views/Downloads/DownloadsWindow.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Views/Settings/GeneralSettingsView.h"
#include "Wavelore/Views/Settings/OnlineHostingSection.h"
#include "Wavelore/Views/Settings/SettingsControls.h"
#include "Wavelore/Views/Settings/SettingsWindow.h"
#include "Wavelore/Views/Storage/StorageDashboardView.h"
#include "Wavelore/Views/Storage/StorageWalker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>

#include <map>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

// Picks the option showing `value`, as a person does in the list.
void pick(OptionPicker& picker, qint64 value)
{
    for (int index = 0; index < picker.count(); ++index) {
        picker.setCurrentIndex(index);
        if (picker.shownValue() == value) {
            Q_EMIT picker.activated(index);
            return;
        }
    }
    ADD_FAILURE() << "no option shows " << value;
}

// Whether a shared object whose file name holds `name` is mapped into this process.
bool processHasMapped(const QByteArray& name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace

class RoadLivingWithIt : public RoadTest {
protected:
    QString feedsFolder() const { return library.filePath(QStringLiteral("Feeds")); }

    // Where an episode's files lie: its feed's folder, its own folder and its sound file.
    struct EpisodeFolders {
        QString feed;
        QString episode;
        QString audio;
        // A new folder in the feed's folder, named as an episode's folder is, of no episode.
        QString folderOfNoEpisode() const { return feed + QLatin1Char('/') + uuidText(QUuid::createUuid()); }
    };
    // Starts the program and imports a tone through the file chooser: where its episode's files lie.
    EpisodeFolders startAndImportATone()
    {
        preferences.setHasCompletedOnboarding(true);
        startProgram();
        importThroughFileChooser({RoadFixture::toneMp3(2, 330)});
        EXPECT_EQ(episodes().size(), 1u);
        return episodes().empty() ? EpisodeFolders() : foldersOf(*episodes().front());
    }
    EpisodeFolders foldersOf(const Episode& episode) const
    {
        EpisodeFolders folders;
        folders.feed = feedsFolder() + QLatin1Char('/') + episode.feed()->slug();
        folders.episode = folders.feed + QLatin1Char('/') + uuidText(episode.id());
        folders.audio = folders.episode + QLatin1Char('/') + episode.audioFileName().value_or(QString());
        return folders;
    }
};

// Retention chosen in the settings is read back by a fresh start and keeps each feed to its
// newest two episodes, removing the rest from disk; the storage dashboard then shows what du
// counts.
TEST_F(RoadLivingWithIt, SettingsOutlastARestartWhoseRetentionKeepsTheNewestAndTheDashboardAgreesWithDu)
{
    programClock = &clock; // a minute between the imports tells the newest apart
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    for (int hertz : {300, 400, 500}) {
        importThroughFileChooser({RoadFixture::toneMp3(2, hertz)});
        clock.advance(std::chrono::minutes(1));
    }
    ASSERT_EQ(episodes().size(), 3u);
    ASSERT_NE(episodes().front()->feed(), nullptr);

    SettingsWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    pick(settingsWindow->general().deletePolicy(), qint64(AutoDeletePolicy::count));
    pick(settingsWindow->general().keepCount(), 2);
    pick(settingsWindow->general().syncInterval(), 120);
    settingsWindow->close();
    settle();

    // What a fresh start reads from the settings file.
    Platform::SettingsStore reread(config.filePath(QStringLiteral("settings.json")));
    const Preferences stored(reread);
    EXPECT_EQ(stored.autoDeletePolicy(), AutoDeletePolicy::count);
    EXPECT_EQ(stored.autoDeleteKeepCount(), 2);
    EXPECT_EQ(stored.autoSyncIntervalMinutes(), 120);

    restart();
    ASSERT_TRUE(runUntil([&] { return episodes().size() == 2; })) << "retention keeps the newest two";
    QStringList kept;
    for (const Episode* episode : episodes()) {
        kept.append(episode->title());
    }
    kept.sort();
    EXPECT_EQ(kept, (QStringList{QStringLiteral("road-tone-400hz-2s"), QStringLiteral("road-tone-500hz-2s")}))
        << kept.join(u',').toStdString();
    ASSERT_TRUE(runUntil([&] { return filesUnderFeeds().filter(QStringLiteral(".mp3")).size() == 2; }))
        << filesUnderFeeds().join(u' ').toStdString();

    settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    EXPECT_EQ(settingsWindow->general().keepCount().shownValue(), 2);
    settingsWindow->tabs().setCurrentWidget(&settingsWindow->storage());
    StorageDashboardView& dashboard = settingsWindow->storage();
    ASSERT_TRUE(runUntil([&] {
        return !dashboard.walker().isWalking() && dashboard.summary().diskBytes == TestSupport::duFileBytes(feedsFolder());
    })) << dashboard.summary().diskBytes << " against du " << TestSupport::duFileBytes(feedsFolder());
}

// A download in progress shows in the downloads window, opened from the toolbar, and Delete on
// its row cancels it: no episode, nothing left on disk. Quitting from the keyboard asks while
// the server runs, and cancelling keeps the program; the tray's Quit does not ask.
TEST_F(RoadLivingWithIt, TheDownloadsWindowShowsAndCancelsWorkAndOnlyTheKeyboardsQuitAsks)
{
    QJsonObject slow{{QStringLiteral("download_sleep"), 60}};
    setScenario(videoMetadata(QStringLiteral("Slow Tide")), ImportFixture::sineM4a(), QStringLiteral("m4a"), slow);
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    pasteLink(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
    ASSERT_TRUE(runUntil([&] { return app().downloads().activeJobCount() == 1; }));

    mainWindow()->feedDetail().downloadsButton().click();
    settle();
    auto* downloads = openWindow<DownloadsWindow>(QStringLiteral("downloads"));
    ASSERT_NE(downloads, nullptr);
    ASSERT_TRUE(downloads->isVisible());
    int row = -1;
    ASSERT_TRUE(runUntil([&] {
        for (int i = 0; i < downloads->model().rowCount(); ++i) {
            if (downloads->model().index(i).data(Qt::DisplayRole).toString().contains(QStringLiteral("Slow Tide"))) {
                row = i;
                return true;
            }
        }
        return false;
    })) << "the running download is listed";
    EXPECT_EQ(downloads->model().index(row).data(DownloadsModel::RemoveLabelRole).toString(), QStringLiteral("Cancel"));
    downloads->list().setFocus();
    downloads->list().setCurrentIndex(downloads->model().index(row));
    QTest::keyClick(downloads, Qt::Key_Delete);
    ASSERT_TRUE(runUntil([&] { return jobsSettled(); }));
    EXPECT_TRUE(episodes().empty());
    ASSERT_TRUE(runUntil([&] { return filesUnderFeeds().filter(QStringLiteral(".m4a")).isEmpty(); }))
        << filesUnderFeeds().join(u' ').toStdString();

    ASSERT_TRUE(app().server().isRunning());
    quitAnswer = false;
    // The downloads window is closed first; the key goes to the window the desktop has made active.
    downloads->close();
    MainWindow* main = mainWindow();
    ASSERT_NE(main, nullptr);
    main->activateWindow();
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::focusWindow() == main->windowHandle(); }));
    QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitQuestions, 1) << "Ctrl+Q asks while the server runs";
    EXPECT_TRUE(mainWindow() && mainWindow()->isVisible()) << "Cancel keeps the program running";

    QAction* trayQuit = nullptr;
    for (QAction* action : program->delegate().trayMenu().menu().actions()) {
        if (action->text() == QStringLiteral("Quit Wavelore")) {
            trayQuit = action;
        }
    }
    ASSERT_NE(trayQuit, nullptr) << "the tray menu offers Quit";
    trayQuit->trigger();
    EXPECT_EQ(quitQuestions, 1) << "the tray's Quit does not ask";
    EXPECT_FALSE(mainWindow() && mainWindow()->isVisible()) << "the tray's Quit closes the windows";
}

// The settings window keeps the hosting token in the secrets store the program is built over
// (the desktop keyring for the running program), and shows what that store holds.
TEST_F(RoadLivingWithIt, TheSettingsKeepTheHostingTokenInTheSecretsTheProgramIsBuiltOver)
{
    preferences.setHasCompletedOnboarding(true);
    TestSupport::await(secrets.write(OnlineHostingClient::tokenSecretName(), QStringLiteral("first-token")));
    startProgram();
    SettingsWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    OnlineHostingSection& hosting = settingsWindow->onlineHosting();
    ASSERT_TRUE(runUntil([&] { return hosting.token().placeholderText() == QStringLiteral("Saved in the keyring"); }))
        << "the section reads the program's store: " << hosting.token().placeholderText().toStdString();

    hosting.address().setText(chapterService.baseUrl() + QStringLiteral("/feeds"));
    hosting.token().setText(QStringLiteral("second-token"));
    hosting.saveButton().click();
    ASSERT_TRUE(runUntil([&] { return hosting.status().startsWith(QStringLiteral("Saved.")); }))
        << hosting.status().toStdString();
    EXPECT_EQ(TestSupport::await(secrets.read(OnlineHostingClient::tokenSecretName())), QStringLiteral("second-token"));
}

// Publishing tools write placeholder dates such as 30 December 1899, and a release may be set far
// ahead. Both dates outlast restarts and a later save of the episode's row, and the served feed
// carries them, as a podcast app reads it.
TEST_F(RoadLivingWithIt, DatesBefore1900AndFarAheadOutlastRestartsAndASaveAndAreServed)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    importThroughFileChooser({RoadFixture::toneMp3(2, 310), RoadFixture::toneMp3(2, 320)});
    ASSERT_EQ(episodes().size(), 2u);
    const QDateTime placeholder(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc());
    const QDateTime farAhead(QDate(2100, 1, 1), QTime(0, 0), QTimeZone::utc());
    std::map<QString, QDateTime> published;
    for (Episode* episode : episodes()) {
        const bool first = episode->title().contains(QStringLiteral("310hz"));
        episode->setPublishedAt(first ? placeholder : farAhead);
        published[episode->title()] = episode->publishedAt();
    }
    app().saveContext();
    app().feedDidChange(episodes().front()->feed());

    restart();
    // A person switches retention off for both: each row is saved again.
    for (Episode* episode : episodes()) {
        app().setAutoDelete(*episode, false);
    }
    restart();
    ASSERT_EQ(episodes().size(), 2u);
    for (Episode* episode : episodes()) {
        EXPECT_EQ(episode->publishedAt(), published[episode->title()]) << episode->title().toStdString();
        EXPECT_FALSE(episode->autoDeleteEnabled());
    }

    // The document as this start builds it from the library.
    TestSupport::await(app().rewriteAllFeeds());
    const QByteArray document = servedFeed(*episodes().front()->feed());
    EXPECT_TRUE(document.contains("<pubDate>Sat, 30 Dec 1899 00:00:00 GMT</pubDate>")) << document.toStdString();
    EXPECT_TRUE(document.contains("<pubDate>Fri, 01 Jan 2100 00:00:00 GMT</pubDate>")) << document.toStdString();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("served.xml"));
    TestSupport::writeFile(path, document);
    const TestSupport::ProcessResult judged = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, feedparser
for entry in feedparser.parse(sys.argv[1]).entries:
    print(entry.title, '%04d-%02d-%02d' % tuple(entry.published_parsed[:3]))
)"), path});
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    QStringList read = QString::fromUtf8(judged.standardOutput).trimmed().split(u'\n');
    read.sort();
    EXPECT_EQ(read, (QStringList{QStringLiteral("road-tone-310hz-2s 1899-12-30"),
                                 QStringLiteral("road-tone-320hz-2s 2100-01-01")}))
        << read.join(u'|').toStdString();
}

namespace {

// The log lines written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { s_lines->append(message); });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList matching(const QString& words) const { return m_lines.filter(words); }

private:
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

} // namespace

// A start removes what an earlier run left unfinished: staged and partial files, and episode
// folders holding nothing else. A folder no episode owns that holds a person's file keeps it and
// is named once in the log. Work of this run is never swept, however often the window reopens.
TEST_F(RoadLivingWithIt, AStartRemovesOnlyWhatEarlierRunsLeftUnfinishedAndNothingOnceWorkBegins)
{
    const EpisodeFolders folders = startAndImportATone();
    ASSERT_FALSE(HasFailure());
    const QString& owned = folders.episode;
    const QString& audio = folders.audio;
    ASSERT_TRUE(QFileInfo::exists(audio));
    const QString onlyUnfinished = folders.folderOfNoEpisode();
    const QString withAPersonsFile = folders.folderOfNoEpisode();
    const QString empty = folders.folderOfNoEpisode();
    const QStringList unfinished{
        owned + QStringLiteral("/.staged-0A1B2C3D-audio.mp3"),
        owned + QStringLiteral("/.audio.mp3.0123456789ab.part"),
        onlyUnfinished + QStringLiteral("/episode.mp3.part"),
        onlyUnfinished + QStringLiteral("/.staged-1B2C3D4E-talk.mp3"),
        onlyUnfinished + QStringLiteral("/talk.m4a.part"),
        withAPersonsFile + QStringLiteral("/.staged-2C3D4E5F-mine.mp3"),
    };
    for (const QString& path : unfinished) {
        TestSupport::writeFile(path, "half written");
    }
    TestSupport::writeFile(withAPersonsFile + QStringLiteral("/mine.mp3"), "a person's own recording");
    ASSERT_TRUE(QDir().mkpath(empty));

    LogCapture log;
    restart();
    ASSERT_TRUE(runUntil([&] {
        return std::none_of(unfinished.begin(), unfinished.end(), [](const QString& p) { return QFileInfo::exists(p); }) &&
               !QFileInfo::exists(onlyUnfinished) && !QFileInfo::exists(empty);
    })) << filesUnderFeeds().join(u' ').toStdString();
    EXPECT_EQ(TestSupport::readFile(withAPersonsFile + QStringLiteral("/mine.mp3")), QByteArray("a person's own recording"));
    EXPECT_TRUE(QFileInfo::exists(audio));
    const QStringList named = log.matching(QStringLiteral("stay in place"));
    ASSERT_EQ(named.size(), 1) << named.join(u'\n').toStdString();
    EXPECT_TRUE(named.front().contains(withAPersonsFile)) << named.front().toStdString();

    // An extraction of this run writes its staged file; the window closes to the tray and opens
    // again, twice.
    const QString running = owned + QStringLiteral("/.staged-3D4E5F60-audio.m4a");
    TestSupport::writeFile(running, "being written");
    for (int reopening = 0; reopening < 2; ++reopening) {
        ASSERT_TRUE(program->windows().closeWindow(QStringLiteral("main")));
        settle();
        program->windows().openWindow(QStringLiteral("main"));
        settle();
    }
    // Whatever a sweep would have started on the thread pool has ended.
    Platform::workPool().waitForDone();
    settle();
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_EQ(TestSupport::readFile(withAPersonsFile + QStringLiteral("/mine.mp3")), QByteArray("a person's own recording"));
    EXPECT_EQ(log.matching(QStringLiteral("stay in place")).size(), 1);
}

// A stream download that was interrupted left its work folder (".<UUID>.hls", holding the joined
// segments) in the episode's folder. The next start removes it, and the episode's folder with it
// when the episode never came to be; a folder that only looks like one, or stands where the
// program makes none, is a person's and stays, as does what a link of that name points to.
TEST_F(RoadLivingWithIt, AStartRemovesTheWorkFolderOfAnInterruptedStreamDownloadAndNothingLikeIt)
{
    const EpisodeFolders folders = startAndImportATone();
    ASSERT_FALSE(HasFailure());
    const QString& owned = folders.episode;
    const auto workFolderName = [] {
        return QLatin1Char('.') + uuidText(QUuid::createUuid()) + QStringLiteral(".hls");
    };
    const QString ownedWork = owned + QLatin1Char('/') + workFolderName();
    const QString neverCame = folders.folderOfNoEpisode();
    const QString neverCameExporting = folders.folderOfNoEpisode();
    for (const QString& work : {ownedWork, neverCame + QLatin1Char('/') + workFolderName(),
                                neverCameExporting + QLatin1Char('/') + workFolderName()}) {
        TestSupport::writeFile(work + QStringLiteral("/video.ts"), "joined segments");
        TestSupport::writeFile(work + QStringLiteral("/audio.ts"), "joined segments");
    }
    // An earlier version wrote the joined file's partial beside the work folder.
    TestSupport::writeFile(neverCameExporting + QStringLiteral("/Episode 3.mp4.part"), "half exported");

    QTemporaryDir elsewhere;
    const QString personsFolder = elsewhere.filePath(QStringLiteral("Mine"));
    TestSupport::writeFile(personsFolder + QStringLiteral("/keep.txt"), "a person's own");
    const QString lowerCase =
        owned + QStringLiteral("/.") + uuidText(QUuid::createUuid()).toLower() + QStringLiteral(".hls");
    const QString withoutDot = owned + QLatin1Char('/') + uuidText(QUuid::createUuid()) + QStringLiteral(".hls");
    const QString inTheFeedsFolder = folders.feed + QLatin1Char('/') + workFolderName();
    for (const QString& folder : {lowerCase, withoutDot, inTheFeedsFolder}) {
        TestSupport::writeFile(folder + QStringLiteral("/keep.txt"), "a person's own");
    }
    const QString aFile = owned + QLatin1Char('/') + workFolderName();
    TestSupport::writeFile(aFile, "a person's own");
    const QString aLink = owned + QLatin1Char('/') + workFolderName();
    ASSERT_TRUE(QFile::link(personsFolder, aLink));

    LogCapture log;
    restart();
    ASSERT_TRUE(runUntil([&] {
        return !QFileInfo::exists(ownedWork) && !QFileInfo::exists(neverCame) && !QFileInfo::exists(neverCameExporting);
    })) << filesUnderFeeds().join(u' ').toStdString();
    // Whatever the sweep started on the thread pool has ended.
    Platform::workPool().waitForDone();
    EXPECT_TRUE(QFileInfo::exists(folders.audio));
    for (const QString& folder : {lowerCase, withoutDot, inTheFeedsFolder, aLink, personsFolder}) {
        EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/keep.txt")), QByteArray("a person's own"))
            << folder.toStdString();
    }
    EXPECT_EQ(TestSupport::readFile(aFile), QByteArray("a person's own"));
    EXPECT_TRUE(QFileInfo(aLink).isSymLink());
    EXPECT_TRUE(log.matching(QStringLiteral("stay in place")).isEmpty())
        << log.matching(QStringLiteral("stay in place")).join(u'\n').toStdString();
}

// A person's own file whose name ends in ".part" is theirs, wherever it lies: beside the media
// they imported from, beside the imported copy in the library, in the feed's folder, or in a
// folder the start keeps, also when it is named like a download's partial ("Backup.tar.part").
// The program's own partial download beside it still goes, and so does the one an earlier
// version left in the folder of an episode that never came to be.
TEST_F(RoadLivingWithIt, APersonsPartFileSurvivesAnImportAndAStartWhileTheProgramsOwnPartialGoes)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    const QString personsFolder = scratch.filePath(QStringLiteral("Recordings"));
    const QString recording = personsFolder + QStringLiteral("/talk.mp3");
    ASSERT_TRUE(QDir().mkpath(personsFolder));
    ASSERT_TRUE(QFile::copy(RoadFixture::toneMp3(2, 330), recording));
    const QStringList personsNotes{personsFolder + QStringLiteral("/notes.part")};
    importThroughFileChooser({recording});
    ASSERT_EQ(episodes().size(), 1u);
    const Episode* episode = episodes().front();
    const QString feedFolder = feedsFolder() + QLatin1Char('/') + episode->feed()->slug();
    const QString owned = feedFolder + QLatin1Char('/') + uuidText(episode->id());
    const QString kept = feedFolder + QLatin1Char('/') + uuidText(QUuid::createUuid());
    TestSupport::writeFile(kept + QStringLiteral("/mine.mp3"), "a person's own recording");
    const QStringList notes =
        personsNotes +
        QStringList{owned + QStringLiteral("/notes.part"),         kept + QStringLiteral("/notes.part"),
                    feedFolder + QStringLiteral("/notes.part"),    feedFolder + QStringLiteral("/Backup.tar.part"),
                    owned + QStringLiteral("/Interview.wav.part"), kept + QStringLiteral("/Interview.wav.part")};
    for (const QString& path : notes) {
        TestSupport::writeFile(path, "a person's notes");
    }
    const QString neverCame = feedFolder + QLatin1Char('/') + uuidText(QUuid::createUuid());
    const QStringList programsOwn{owned + QStringLiteral("/.staged-4E5F6071-episode.mp3"),
                                  owned + QStringLiteral("/.talk.mp3.0123456789ab.part"),
                                  neverCame + QStringLiteral("/Episode 12.mp3.part")};
    for (const QString& path : programsOwn) {
        TestSupport::writeFile(path, "half downloaded");
    }

    restart();
    ASSERT_TRUE(runUntil([&] {
        return std::none_of(programsOwn.begin(), programsOwn.end(),
                            [](const QString& p) { return QFileInfo::exists(p); }) &&
               !QFileInfo::exists(neverCame);
    })) << filesUnderFeeds().join(u' ').toStdString();
    // Whatever the sweep started on the thread pool has ended.
    Platform::workPool().waitForDone();
    for (const QString& path : notes) {
        EXPECT_EQ(TestSupport::readFile(path), QByteArray("a person's notes")) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(recording));
    EXPECT_TRUE(QFileInfo::exists(owned + QLatin1Char('/') + *episodes().front()->audioFileName()));
}

// The first request of a process loads the secure-transport library, looking for its plugins and
// reading it from disk, on the thread that sends it; a start's first look-ups (the sponsor
// refresh, a sync, the chapter service's usage) come from the window's thread. A start has it
// loaded beside the window before any request is sent.
TEST_F(RoadLivingWithIt, AStartLoadsTheSecureTransportBesideTheWindowBeforeAnyRequest)
{
    const QByteArray plugin = QByteArrayLiteral("libqopensslbackend");
    ASSERT_FALSE(processHasMapped(plugin)) << "nothing before the start had loaded it";
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    EXPECT_TRUE(runUntil([&] { return processHasMapped(plugin); }));
    EXPECT_TRUE(sponsorBlock.requests().isEmpty()) << "no request had been sent";
}
