// Living with the program: settings that outlast a restart, retention that keeps the library in
// bounds, a storage dashboard that agrees with du, a downloads window that shows and cancels
// work, and quitting that asks only where it should.
#include "RoadFixture.h"

#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/Preferences.h"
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
#include <QTest>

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

} // namespace

class RoadLivingWithIt : public RoadTest {
protected:
    SettingsWindow* openSettings()
    {
        for (QAction* action : mainWindow()->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("Settings…")) {
                action->trigger();
            }
        }
        settle();
        return openWindow<SettingsWindow>(QStringLiteral("settings"));
    }
    // Quits the program and starts it again over the same library and settings files.
    void restart()
    {
        program.reset();
        container.reset();
        container = ModelContainer::open(library.filePath(QStringLiteral("Wavelore.store")));
        startProgram();
    }
    QString feedsFolder() const { return library.filePath(QStringLiteral("Feeds")); }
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
