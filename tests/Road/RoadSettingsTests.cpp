// Settings a person types and keeps: the chapter service's usage for the address just typed,
// the hosting token across a restart (and what is said where no keyring keeps it), what a
// hosting service that turns the uploads down is told as, and the folders the open and save
// panels start in.
#include "RoadFixture.h"

#include "Platform/Paths.h"
#include "Platform/Settings/SettingsStore.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/Settings/ChapterUsagePanel.h"
#include "Wavelore/Views/Settings/GeneralSettingsView.h"
#include "Wavelore/Views/Settings/OnlineHostingSection.h"
#include "Wavelore/Views/Settings/ProcessingSettingsView.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace Wavelore;
using RoadFixture::RoadTest;

namespace {

class RoadSettings : public RoadTest {
protected:
    // Types into the field and leaves it with Return, as a person finishing an entry does.
    static void typeAndCommit(QLineEdit& field, const QString& text)
    {
        QApplication::setActiveWindow(field.window());
        field.setFocus(Qt::OtherFocusReason);
        field.selectAll();
        QTest::keyClicks(&field, text);
        QTest::keyClick(&field, Qt::Key_Return);
    }

    ProcessingSettingsView& showProcessingTab(SettingsWindow& window)
    {
        window.tabs().setCurrentWidget(&window.processing());
        settle();
        return window.processing();
    }

    // Saves the hosting address and token through the General tab, as a person does.
    OnlineHostingSection& saveHosting(const QString& token)
    {
        SettingsWindow* settingsWindow = openSettings();
        EXPECT_NE(settingsWindow, nullptr);
        OnlineHostingSection& hosting = settingsWindow->onlineHosting();
        hosting.address().setText(hostingAddress());
        hosting.token().setText(token);
        hosting.saveButton().click();
        EXPECT_TRUE(runUntil([&] { return hosting.status().startsWith(QStringLiteral("Saved.")); }))
            << hosting.status().toStdString();
        return hosting;
    }
    QString hostingAddress() const { return chapterService.baseUrl() + QStringLiteral("/feeds"); }

    // True once the section has read the store and its token field says what is kept.
    bool tokenFieldSays(OnlineHostingSection& hosting, const QString& text)
    {
        return runUntil([&] { return hosting.token().placeholderText() == text; });
    }

    // Every file below the folder whose bytes hold the text.
    static QStringList filesHolding(const QString& folder, const QByteArray& text)
    {
        QStringList found;
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
                found.append(file.fileName());
            }
        }
        return found;
    }
};

} // namespace

// The usage figures follow the service address as soon as the person finishes typing it, not
// only when the tab is opened again.
TEST_F(RoadSettings, TheChapterUsageLoadsOnceATypedServiceAddressIsCommitted)
{
    preferences.setHasCompletedOnboarding(true);
    settings.remove(ChapterService::kBaseURLKey);
    startProgram();
    SettingsWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    ProcessingSettingsView& processing = showProcessingTab(*settingsWindow);
    ASSERT_FALSE(processing.usagePanel().state().available) << "no service is named yet";

    typeAndCommit(processing.chapterServiceAddress(), chapterService.baseUrl());
    ASSERT_TRUE(runUntil([&] { return processing.usagePanel().state().available; }))
        << "the usage of the typed service never came";
    EXPECT_TRUE(processing.usagePanel().shownTexts().contains(processing.usagePanel().state().tokensText));
    EXPECT_TRUE(processing.usagePanel().state().tokensText.startsWith(QStringLiteral("95 of 100")))
        << processing.usagePanel().state().tokensText.toStdString();
}

// An address the chapter service cannot be asked at is refused with a sentence saying what to
// enter, as the hosting address is, and the address in force stays: the tab never goes on to say
// that no address was entered. What was typed stays in the field to be mended.
TEST_F(RoadSettings, AnUnusableChapterServiceAddressIsRefusedAndTheOneInForceStays)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    SettingsWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    ProcessingSettingsView& processing = showProcessingTab(*settingsWindow);
    const std::optional<QString> inForce = settings.stringValue(ChapterService::kBaseURLKey);
    ASSERT_TRUE(inForce.has_value());

    for (const char* typed : {"chapters dot example", "chapters.example.com", "ftp://chapters.example.com"}) {
        SCOPED_TRACE(typed);
        typeAndCommit(processing.chapterServiceAddress(), QString::fromUtf8(typed));
        settle();
        EXPECT_EQ(settings.stringValue(ChapterService::kBaseURLKey), inForce);
        EXPECT_EQ(processing.addressProblem(), ChapterService::unusableAddressNote());
        EXPECT_EQ(processing.chapterSwitchNote(), QString()) << "the address in force still serves";
        EXPECT_EQ(processing.chapterServiceAddress().text(), QString::fromUtf8(typed));
    }

    // Mended, it is kept and the sentence goes.
    typeAndCommit(processing.chapterServiceAddress(), QStringLiteral("https://chapters.example.com"));
    settle();
    EXPECT_EQ(settings.stringValue(ChapterService::kBaseURLKey), QStringLiteral("https://chapters.example.com"));
    EXPECT_EQ(processing.addressProblem(), QString());

    // The hosting address beside it is refused alike, and nothing is stored for it.
    OnlineHostingSection& hosting = settingsWindow->onlineHosting();
    hosting.address().setText(QStringLiteral("hosting dot example"));
    hosting.saveButton().click();
    EXPECT_TRUE(runUntil([&] { return hosting.status().startsWith(QStringLiteral("This address cannot be used.")); }))
        << hosting.status().toStdString();
    EXPECT_FALSE(settings.stringValue(OnlineHostingClient::baseURLSettingKey()).has_value());
}

// Where a keyring keeps secrets, the token saved in the settings is there after a restart: the
// field says so and the program's hosting client reads it.
TEST_F(RoadSettings, AHostingTokenKeptInTheKeyringOutlastsARestart)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    OnlineHostingSection& saved = saveHosting(QStringLiteral("kept-token"));
    EXPECT_TRUE(tokenFieldSays(saved, QStringLiteral("Saved in the keyring")));
    EXPECT_TRUE(saved.footer().contains(QStringLiteral("The token is kept in the keyring.")))
        << saved.footer().toStdString();

    restart();
    SettingsWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    OnlineHostingSection& hosting = settingsWindow->onlineHosting();
    EXPECT_EQ(hosting.address().text(), hostingAddress());
    EXPECT_TRUE(tokenFieldSays(hosting, QStringLiteral("Saved in the keyring")))
        << hosting.token().placeholderText().toStdString();
    // The hosting client of the running program reads the same store.
    EXPECT_EQ(TestSupport::await(OnlineHostingClient::keyringToken()()), QStringLiteral("kept-token"));
}

// Without a keyring the token lives only as long as the program: nothing claims it is in a
// keyring, it is written nowhere, and after a restart the section says it must be entered again.
TEST_F(RoadSettings, WithoutAKeyringTheTokenIsWrittenNowhereAndThePersonIsToldToEnterItAgain)
{
    // Each run has a fresh memory, as a new process has.
    Platform::Secrets firstRun{QStringLiteral("WaveloreTests"), /*useKeyring=*/false};
    Platform::Secrets secondRun{QStringLiteral("WaveloreTests"), /*useKeyring=*/false};
    // The program goes before the stores it is built over, however the road ends.
    const auto stop = qScopeGuard([this] { program.reset(); });
    programSecrets = &firstRun;
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    OnlineHostingSection& saved = saveHosting(QStringLiteral("session-token-7f3a"));
    EXPECT_TRUE(saved.status().contains(Platform::Secrets::sessionOnlyNotice())) << saved.status().toStdString();
    EXPECT_TRUE(tokenFieldSays(saved, QStringLiteral("Kept until Wavelore quits")))
        << saved.token().placeholderText().toStdString();
    const QString askedAgain = QStringLiteral("enter it again each time Wavelore starts");
    EXPECT_TRUE(saved.footer().contains(askedAgain)) << saved.footer().toStdString();
    EXPECT_FALSE(saved.footer().contains(QStringLiteral("kept in the keyring"))) << saved.footer().toStdString();

    programSecrets = &secondRun;
    restart();
    for (const QString& folder : {Platform::configHome(), Platform::dataHome(), scratch.path()}) {
        EXPECT_EQ(filesHolding(folder, "session-token-7f3a"), QStringList()) << "the token is written in the clear";
    }
    SettingsWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    OnlineHostingSection& hosting = settingsWindow->onlineHosting();
    EXPECT_EQ(hosting.address().text(), hostingAddress());
    EXPECT_TRUE(tokenFieldSays(hosting, QStringLiteral("Not set")));
    EXPECT_TRUE(hosting.footer().contains(askedAgain)) << hosting.footer().toStdString();
}

using RoadChoosers = RoadSettings;

// Every open and save panel starts in the person's own folder for what it chooses, or in the
// home folder where that folder does not exist: never in the program's working folder.
TEST_F(RoadChoosers, EveryPanelStartsInThePersonsFolderForWhatItChooses)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    const QString home = QDir::homePath();
    // No Music folder yet: the home folder.
    importThroughFileChooser({RoadFixture::toneMp3(2)});
    ASSERT_FALSE(fileDialogs.requests.isEmpty());
    EXPECT_EQ(fileDialogs.requests.last().directory, home);

    for (const char* name : {"Music", "Videos", "Documents", "Pictures"}) {
        ASSERT_TRUE(QDir(home).mkpath(QString::fromLatin1(name)));
    }
    Episode* episode = episodes().front();
    PodcastFeed* feed = episode->feed();
    ASSERT_NE(feed, nullptr);
    app().setSelectedFeedID(feed->id());
    settle();
    SettingsWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    FeedHeader& header = mainWindow()->feedDetail().header();

    struct Case {
        const char* panel;
        std::function<void()> open;
        QStandardPaths::StandardLocation folder;
    };
    const Case cases[] = {
        {"Import File", [&] { actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_I))->trigger(); },
         QStandardPaths::MusicLocation},
        {"Export OPML", [&] { settingsWindow->general().exportButton().click(); }, QStandardPaths::DocumentsLocation},
        {"Import OPML", [&] { settingsWindow->general().importButton().click(); }, QStandardPaths::DocumentsLocation},
        {"feed artwork", [&] { header.artworkButton().click(); }, QStandardPaths::PicturesLocation},
        {"Export Audio", [&] { TestSupport::await(app().exportEpisode(episode, MediaKind::audio)); },
         QStandardPaths::MusicLocation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        const qsizetype before = fileDialogs.requests.size();
        c.open();
        ASSERT_TRUE(runUntil([&] { return fileDialogs.requests.size() > before; })) << "no panel opened";
        const QString expected = QDir::cleanPath(QStandardPaths::writableLocation(c.folder));
        EXPECT_TRUE(expected.startsWith(home + QLatin1Char('/'))) << expected.toStdString();
        EXPECT_EQ(fileDialogs.requests.last().directory, expected);
        settle();
    }
}

// The hosting service turns the upload down: Test Connection in the settings and the feed's
// switch to online both say what the answer means and where to act on it, not only its number,
// and the feed stays offline. A refused token points at the token, an unknown address at the
// address, a service in trouble at trying again later.
TEST_F(RoadSettings, AnUploadTheHostingServiceTurnsDownIsToldByWhatItsAnswerMeans)
{
    preferences.setHasCompletedOnboarding(true);
    startProgram();
    int status = 200;
    chapterService.setHandler([&](const TestSupport::FakeHttpServer::Request&) {
        return TestSupport::FakeHttpServer::text(status, "no");
    });
    OnlineHostingSection& hosting = saveHosting(QStringLiteral("mistyped-token"));
    const QUuid feedID = app().findOrCreateFeed(QStringLiteral("Garden Talk"))->id();
    context().save();
    settle();
    const struct {
        int status;
        const char* told;
    } answers[] = {
        {401, "The online hosting service did not accept the access token (HTTP 401). Check the token in "
              "Settings, under Online Hosting."},
        {403, "The online hosting service did not accept the access token (HTTP 403). Check the token in "
              "Settings, under Online Hosting."},
        {404, "The online hosting service has no place at this address (HTTP 404). Check the service address in "
              "Settings, under Online Hosting."},
        {503, "The online hosting service is having trouble (HTTP 503). Try again later."},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.status);
        status = answer.status;
        hosting.testButton().click();
        ASSERT_TRUE(runUntil([&] { return hosting.testButton().isEnabled(); }));
        EXPECT_EQ(hosting.status().toStdString(), answer.told);

        FeedEditorView* editor = openFeedEditor(mainWindow(), app(), feedID);
        ASSERT_NE(editor, nullptr);
        editor->hostOnlineToggle().setChecked(true);
        editor->confirmButton().click();
        QMessageBox* told = nullptr;
        ASSERT_TRUE(runUntil([&] {
            told = mainWindow()->findChild<QMessageBox*>(QStringLiteral("onlineError"));
            return told && !app().publishingFeedIDs().contains(feedID);
        }));
        EXPECT_EQ(told->windowTitle(), QStringLiteral("Couldn't update online feed"));
        EXPECT_EQ(told->text().toStdString(), answer.told);
        EXPECT_FALSE(context().object<PodcastFeed>(feedID)->isOnline());
        told->accept();
        settle();
    }
}
