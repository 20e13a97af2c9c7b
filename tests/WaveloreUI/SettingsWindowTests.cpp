/*
 * Opens the settings window over the fixture's settings, controller and processor, works its
 * widgets as a user would, and checks both what the tabs show and what ends up stored. A window
 * test first stores the settings it needs, calls makeWindow(), and reaches a tab through the
 * window's accessors. A change then travels from widget to settings store, and the dependent rows
 * and notes follow it. Choices set from code also need the signal a user's choice would send. The
 * chapter usage figures are tested apart from the window too, by calling the function that turns
 * them into bar values and texts.
 */
#include "SettingsViewsFixture.h"

#include "Platform/LoginItem.h"
#include "Platform/Secrets.h"
#include "Platform/Text.h"
#include "Wavelore/Processing/ChapterService.h"
#include "Wavelore/Views/Settings/ChapterUsagePanel.h"
#include "Wavelore/Publishing/OnlineHostingClient.h"
#include "Wavelore/Views/Settings/GeneralSettingsView.h"
#include "Wavelore/Views/Settings/OnlineHostingSection.h"
#include "Wavelore/Views/Settings/ProcessingSettingsView.h"
#include "Wavelore/Views/Settings/SettingsWindow.h"
#include "Wavelore/Views/Settings/ShortcutsSettingsView.h"
#include "Wavelore/Views/Settings/SupportSettingsView.h"
#include "Wavelore/Views/Sidebar/ChapterUsageCard.h"
#include "support/FakeHttpServer.h"

#include <QAction>
#include <QCheckBox>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>

using namespace Wavelore;
using TestSupport::FakeHttpServer;
using TestSupport::spinUntil;

namespace {

// Lends the window a processor and a secrets store that belong to the test, so the window has to
// go before they do.
class SettingsWindowTest : public SettingsViewsFixture::SettingsViewsTest {
protected:
    // The processor is made first because the services carry a pointer to it; a processor the
    // caller had put in `extra` is replaced. The returned reference stays good until TearDown() or
    // another call, which replaces the window.
    SettingsWindow& makeWindow(SettingsWindowServices extra = {})
    {
        makeProcessor();
        extra.processor = processor.get();
        window = std::make_unique<SettingsWindow>(*controller, secrets, std::move(extra));
        window->show();
        settle();
        return *window;
    }
    // Runs after the test body, even when an ASSERT has ended it early, and destroys the window
    // while the processor and the secrets still exist.
    void TearDown() override { window.reset(); }

    // Secrets stay in memory: a test never reaches the desktop's keyring.
    Platform::Secrets secrets{QStringLiteral("WaveloreTests"), /*useKeyring=*/false};
    // Declared after `secrets`, which it uses: members are destroyed in reverse order, so the
    // window would go first even without TearDown().
    std::unique_ptr<SettingsWindow> window;
};

TEST_F(SettingsWindowTest, HasItsFiveTabsInOrder)
{
    SettingsWindow& shown = makeWindow();
    QStringList titles;
    QStringList symbols;
    for (int i = 0; i < shown.tabs().count(); ++i) {
        titles.append(shown.tabs().tabText(i));
        // The symbol's name travels as the tab's data, at the same index as its title, so moving a
        // tab has to move both.
        symbols.append(shown.tabs().tabBar()->tabData(i).toString());
    }
    // Comparing the joined text catches a missing, an extra and a swapped tab in one check, and a
    // failure prints the whole order.
    EXPECT_EQ(titles.join(QLatin1Char(',')), QStringLiteral("General,Storage,Processing,Shortcuts,Support"));
    EXPECT_EQ(symbols.join(QLatin1Char(',')), QStringLiteral("gearshape,internaldrive,wand.and.stars,keyboard,envelope"));
    EXPECT_GE(shown.minimumWidth(), 500);
    EXPECT_GE(shown.minimumHeight(), 600);
}

// Follows the General tab through a chain of choices, each building on the one before, and ends by
// reading the settings file afresh. The order matters: a switch clicked twice is back where it
// began.
TEST_F(SettingsWindowTest, GeneralSettingsWriteThroughHideTheirDependentRowsAndSurviveARestart)
{
    SettingsWindow& shown = makeWindow();
    GeneralSettingsView& general = shown.general();
    EXPECT_TRUE(general.rowShown(general.syncInterval()));
    EXPECT_EQ(general.syncInterval().currentText(), QStringLiteral("30 minutes"));

    general.syncInterval().setCurrentIndex(general.syncInterval().findText(QStringLiteral("2 hours")));
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user.
    // The test emits it by hand so that the view takes the new index as such a choice; the pickers
    // below are treated alike.
    Q_EMIT general.syncInterval().activated(general.syncInterval().currentIndex());
    general.autoSync().click();
    EXPECT_FALSE(preferences.autoSyncEnabled());
    EXPECT_FALSE(general.rowShown(general.syncInterval()));
    EXPECT_FALSE(general.rowShown(general.syncRequiresPower()));
    EXPECT_TRUE(general.rowShown(general.notifications()));

    general.deletePolicy().setCurrentIndex(1);
    Q_EMIT general.deletePolicy().activated(1);
    // Entry 1 is the policy that goes by count, so the keep-count row takes the place of the
    // retention days.
    EXPECT_EQ(preferences.autoDeletePolicy(), AutoDeletePolicy::count);
    EXPECT_TRUE(general.rowShown(general.keepCount()));
    EXPECT_FALSE(general.rowShown(general.retentionDays()));
    EXPECT_EQ(preferences.autoDeleteRetentionDays(), 30) << "the hidden setting keeps its value";
    // Switching automatic deletion off hides the policy row and also the row that depends on the
    // policy, although the chosen policy stays stored, as the reopened settings show at the end.
    general.autoDelete().click();
    EXPECT_FALSE(general.rowShown(general.deletePolicy()));
    EXPECT_FALSE(general.rowShown(general.keepCount()));
    EXPECT_EQ(general.newEpisodesFooter(), QStringLiteral("Episodes are kept until you delete them manually."));

    general.podcastApp().setCurrentIndex(1);
    Q_EMIT general.podcastApp().activated(1);
    general.feedOnline().click();
    general.resolution().setCurrentIndex(0);
    Q_EMIT general.resolution().activated(0);

    // A value the pickers do not offer selects nothing and stays stored.
    settings.setInt(QStringLiteral("autoSyncIntervalMinutes"), 45);
    // The second click switches automatic sync on again, and the view takes up the stored 45. No
    // entry stands for it, so the index is -1. Showing that must not write back, or the stored
    // interval would be lost.
    general.autoSync().click();
    EXPECT_EQ(general.syncInterval().currentIndex(), -1);
    EXPECT_EQ(preferences.autoSyncIntervalMinutes(), 45);

    // Another process reading the same settings file sees every choice.
    Platform::SettingsStore reopened(config.filePath(QStringLiteral("settings.json")));
    // Built on a second store over the same file, so the values below cannot come from the first
    // store's memory.
    Preferences restarted(reopened);
    // On again after two clicks, while the automatic deletion switch was clicked once and so reads
    // false.
    EXPECT_TRUE(restarted.autoSyncEnabled());
    EXPECT_EQ(restarted.autoSyncIntervalMinutes(), 45);
    EXPECT_FALSE(restarted.defaultAutoDeleteEnabled());
    EXPECT_EQ(restarted.autoDeletePolicy(), AutoDeletePolicy::count);
    EXPECT_EQ(restarted.preferredPodcastApp(), PreferredPodcastApp::overcast);
    EXPECT_TRUE(restarted.defaultFeedOnline());
    EXPECT_EQ(restarted.youtubeResolution(), YouTubeResolution::best);
}

TEST_F(SettingsWindowTest, LaunchAtLoginWritesAValidAutostartEntryAndRemovesIt)
{
    const QString entry = Platform::LoginItem::forThisApplication().entryPath();
    // An ASSERT, because the next step deletes the file at this path: the test has to stop here
    // when the path does not start with the test's configuration directory.
    ASSERT_TRUE(entry.startsWith(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")))) << "never the real home";
    // An entry left over from an earlier run has to go before the window is made, since the box is
    // expected to start unchecked.
    QFile::remove(entry);
    SettingsWindow& shown = makeWindow();
    QCheckBox& toggle = shown.general().launchAtLogin();
    EXPECT_FALSE(toggle.isChecked());
    toggle.click();
    ASSERT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(toggle.isChecked());
    // The freedesktop validator judges the entry's format, so it has to be installed where the
    // tests run. Its exit code is 0 when it finds no error, and both its streams are added to the
    // failure message.
    const TestSupport::ProcessResult validation =
        TestSupport::runProcess(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validation.exitCode, 0) << validation.standardOutput.toStdString()
                                      << validation.standardError.toStdString();
    toggle.click();
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(toggle.isChecked());
}

TEST_F(SettingsWindowTest, ProcessingTabShowsTheChapterServicesUsageAndHidesRowsWithTheirSwitch)
{
    FakeHttpServer server;
    // The same answer goes to each request: 1,200,000 of 1,000,000 tokens, which is over the
    // allowance, and 2 of 10 requests, which is within it. The reset time is in milliseconds since
    // the epoch.
    server.setHandler([](const FakeHttpServer::Request&) {
        return FakeHttpServer::text(
            200,
            R"({"inputTokens":1200000,"tokenLimit":1000000,"hourlyRequests":2,"hourlyRequestLimit":10,"resetAt":1801000000000})",
            "application/json");
    });
    // Stored before makeWindow(), which creates the processor, so the service's address is already
    // there when the processor is made.
    settings.setString(ChapterService::kBaseURLKey, server.baseUrl());
    SettingsWindow& shown = makeWindow();
    ProcessingSettingsView& processing = shown.processing();
    EXPECT_EQ(processing.usagePanel().shownTexts(), QStringList{QStringLiteral("Chapter usage is not available yet.")});
    ChapterUsageCard card;
    feedChapterUsageCard(card, *processor);
    EXPECT_TRUE(card.isHidden()) << "nothing known yet";

    // Until now the panel had no figures to show. The usage arrives only after this tab is
    // selected, so the wait comes after the switch.
    shown.tabs().setCurrentWidget(&processing);
    ASSERT_TRUE(spinUntil([&] { return processor->chapterUsage().has_value(); }));
    settle();
    // Grouping marks and the day are formed with the test machine's own locale and time zone, so
    // the expected texts hold wherever the test runs.
    const QLocale locale;
    const QString resetDay = Platform::abbreviatedDate(QDateTime::fromMSecsSinceEpoch(1801000000000).toLocalTime().date());
    EXPECT_EQ(processing.usagePanel().shownTexts(),
              (QStringList{QStringLiteral("The monthly allowance covers approximately 150 hours of media."),
                           locale.toString(1200000) + QStringLiteral(" of ") + locale.toString(1000000) +
                               QStringLiteral(" transcript tokens used this month"),
                           QStringLiteral("2 of 10 generation requests used in the rolling one-hour window"),
                           QStringLiteral("Monthly usage resets: ") + resetDay}));
    EXPECT_EQ(processing.usagePanel().tokensBar().value(), processing.usagePanel().tokensBar().maximum())
        << "over the allowance draws a full bar";
    // 2 of 10 requests fill a fifth of the bar: 200 on a scale of 1000. The token share would be
    // 1.2 and is cut off at the bar's maximum.
    EXPECT_EQ(processing.usagePanel().requestsBar().value(), 200);
    EXPECT_FALSE(card.isHidden()) << "the sidebar's card shows the same, used-up allowance";

    // The refresh rows and the categories depend on this switch. The release delay and the removal
    // of chapter sponsors do not, and have to stay visible.
    processing.removeSponsorBlock().click();
    EXPECT_FALSE(preferences.removeSponsorBlockSegments());
    EXPECT_FALSE(processing.rowShown(processing.refreshAfterRelease()));
    EXPECT_FALSE(processing.rowShown(processing.refreshWindow()));
    EXPECT_FALSE(processing.showsCategories());
    EXPECT_TRUE(processing.rowShown(processing.releaseDelay()));
    EXPECT_TRUE(processing.rowShown(processing.removeChapterSponsors()));
    processing.generateChapters().click();
    EXPECT_FALSE(processing.showsChapterPrompt());

    // The first entry means no delay and is stored as 0 minutes.
    processing.releaseDelay().setCurrentIndex(0);
    Q_EMIT processing.releaseDelay().activated(0);
    EXPECT_EQ(processing.releaseDelay().currentText(), QStringLiteral("Immediately"));
    EXPECT_EQ(preferences.youtubeRSSDelayMinutes(), 0);
}

// The note needs two things at once: the switch on and no address. The test passes through on
// without an address (note), on with one (none), off without one (none), and on without one again
// (note).
TEST_F(SettingsWindowTest, TheChapterServiceAddressSitsBesideItsSwitchWhichSaysWhyItCannotRunWithoutOne)
{
    settings.remove(ChapterService::kBaseURLKey);
    SettingsWindow& shown = makeWindow();
    ProcessingSettingsView& processing = shown.processing();
    shown.tabs().setCurrentWidget(&processing);
    settle();
    // An ASSERT, because the note is expected only while the switch is on; were it off at the
    // start, each click below would mean the opposite.
    ASSERT_TRUE(processing.generateChapters().isChecked());
    EXPECT_EQ(processing.chapterSwitchNote(), ChapterService::switchUnavailableNote());
    EXPECT_EQ(processing.generateChapters().toolTip(), ChapterService::switchUnavailableNote());

    // The spaces around the address are there to be trimmed before it is stored. setText() does
    // not emit editingFinished(), so the test does. Names under .invalid are reserved and do not
    // resolve.
    processing.chapterServiceAddress().setText(QStringLiteral("  https://chapters.test.invalid/api  "));
    Q_EMIT processing.chapterServiceAddress().editingFinished();
    settle();
    EXPECT_EQ(settings.stringValue(ChapterService::kBaseURLKey), QStringLiteral("https://chapters.test.invalid/api"));
    EXPECT_EQ(processing.chapterSwitchNote(), QString());
    EXPECT_EQ(processing.generateChapters().toolTip(), QString());

    // Switched off, the switch has nothing to explain; cleared, the address is gone.
    processing.generateChapters().click();
    processing.chapterServiceAddress().clear();
    Q_EMIT processing.chapterServiceAddress().editingFinished();
    settle();
    // An emptied field removes the key itself instead of storing an empty text.
    EXPECT_FALSE(settings.stringValue(ChapterService::kBaseURLKey).has_value());
    EXPECT_EQ(processing.chapterSwitchNote(), QString());
    processing.generateChapters().click();
    EXPECT_EQ(processing.chapterSwitchNote(), ChapterService::switchUnavailableNote());
}

TEST_F(SettingsWindowTest, OnlineHostingIsEnteredTestedAndClearedInTheGeneralTab)
{
    // The hosting client reads its token from the shared store: the window's.
    Platform::Secrets::setSharedForTesting(&secrets);
    // Takes the fixture's secrets out of the shared place on each way out, a failed ASSERT
    // included. Otherwise later tests would find a pointer to a destroyed object there.
    const auto restore = qScopeGuard([] { Platform::Secrets::setSharedForTesting(nullptr); });
    FakeHttpServer service([](const FakeHttpServer::Request&) { return FakeHttpServer::text(200, "ok", "text/plain"); });
    SettingsWindow& shown = makeWindow();
    OnlineHostingSection& hosting = shown.onlineHosting();
    EXPECT_TRUE(OnlineHostingClient::notConfiguredMessage().contains(QStringLiteral("Settings ▸ General ▸ Online Hosting")));
    EXPECT_TRUE(shown.general().isAncestorOf(&hosting));
    // Runs one action to its end, lets the window settle, and returns the status line the action
    // left. It takes a callable so that the action starts only inside it.
    const auto waitFor = [&](const std::function<QCoro::Task<>()>& step) {
        TestSupport::await(step());
        settle();
        return hosting.status();
    };

    // An address the client would refuse is not kept.
    hosting.address().setText(QStringLiteral("http://feeds.example.com"));
    EXPECT_TRUE(waitFor([&] { return hosting.save(); }).contains(QStringLiteral("cannot be used")));
    EXPECT_FALSE(settings.stringValue(OnlineHostingClient::baseURLSettingKey()).has_value());

    // The address has a path of its own, so that the request checked below shows the document's
    // name being added after `/feeds/` and not straight after the host.
    hosting.address().setText(service.baseUrl() + QStringLiteral("/feeds"));
    hosting.token().setText(QStringLiteral("secret-token-0123"));
    // Without a keyring (as here) the line also says the token lasts only this session.
    EXPECT_TRUE(waitFor([&] { return hosting.save(); }).startsWith(QStringLiteral("Saved.")));
    EXPECT_EQ(settings.stringValue(OnlineHostingClient::baseURLSettingKey()), service.baseUrl() + QStringLiteral("/feeds"));
    EXPECT_EQ(TestSupport::await(secrets.read(OnlineHostingClient::tokenSecretName())), QStringLiteral("secret-token-0123"));
    EXPECT_EQ(hosting.token().text(), QString()) << "a saved token is never shown again";
    EXPECT_EQ(hosting.token().placeholderText(), QStringLiteral("Kept until Wavelore quits"));

    EXPECT_EQ(waitFor([&] { return hosting.test(); }), QStringLiteral("Connected: the service accepted a test upload."));
    // An ASSERT, because the next lines index both requests. The test uploads a small document
    // with PUT and then takes it away with DELETE, so nothing stays behind on the service.
    ASSERT_EQ(service.requests().size(), 2);
    EXPECT_EQ(service.requests()[0].method, QByteArray("PUT"));
    EXPECT_EQ(service.requests()[1].method, QByteArray("DELETE"));
    EXPECT_EQ(service.requests()[0].url().path(), QStringLiteral("/feeds/") + OnlineHostingSection::testDocumentName());

    waitFor([&] { return hosting.clear(); });
    EXPECT_FALSE(settings.stringValue(OnlineHostingClient::baseURLSettingKey()).has_value());
    EXPECT_FALSE(TestSupport::await(secrets.read(OnlineHostingClient::tokenSecretName())).has_value());
    EXPECT_EQ(hosting.address().text(), QString());
    EXPECT_EQ(hosting.token().placeholderText(), QStringLiteral("Not set"));
    EXPECT_EQ(waitFor([&] { return hosting.test(); }), OnlineHostingClient::notConfiguredMessage());
    // Still the two requests from before: without an address the test ends with the message and
    // sends nothing.
    EXPECT_EQ(service.requests().size(), 2);
}

TEST(ChapterUsagePanelState, ZeroAndHugeFiguresNeverBreakTheBars)
{
    struct Case {
        const char* name;
        // The figures in order: tokens used, token limit, requests used, request limit, the time
        // of the next request, the time of the monthly reset. Both times are in milliseconds.
        ChapterUsage usage;
        int tokensBar;
        int requestsBar;
    };
    constexpr int full = ChapterUsagePanelState::kBarScale;
    // 0 of 0 counts as used up and gives a full bar, with no division by zero. 6,000,000,000 does
    // not fit a 32-bit int, yet its share of 12,000,000,000 has to come out as one half. 30 of 20
    // would be 1.5 and stops at a full bar.
    const QList<Case> cases{
        {"nothing of nothing", {0, 0, 0, 0, std::nullopt, 0}, full, full},
        {"half", {500, 1000, 5, 10, std::nullopt, 0}, full / 2, full / 2},
        {"beyond an int", {6'000'000'000, 12'000'000'000, 0, 10, std::nullopt, 0}, full / 2, 0},
        {"over the limit", {30, 20, 12, 10, std::nullopt, 0}, full, full},
    };
    for (const Case& test : cases) {
        const ChapterUsagePanelState state = chapterUsagePanelState(test.usage, std::nullopt);
        EXPECT_EQ(state.tokensBar, test.tokensBar) << test.name;
        EXPECT_EQ(state.requestsBar, test.requestsBar) << test.name;
        EXPECT_FALSE(state.tokensText.contains(QStringLiteral("nan"))) << test.name;
    }
    // Without figures the panel is unavailable, but the reason for the block still has to reach
    // the user.
    const ChapterUsagePanelState blocked = chapterUsagePanelState(std::nullopt, QStringLiteral("Try again later."));
    EXPECT_FALSE(blocked.available);
    EXPECT_EQ(blocked.blockText, QStringLiteral("Try again later."));
    const ChapterUsagePanelState next =
        chapterUsagePanelState(ChapterUsage{1, 2, 3, 4, 1801000000000, 0}, std::nullopt);
    // Only the beginning is compared, as the time after it depends on the locale and the time
    // zone.
    EXPECT_TRUE(next.nextText.startsWith(QStringLiteral("Next request available: ")));

    // The reset day is written in the abbreviated date style, as the storage rows' dates are.
    const QLocale previous;
    // The default locale belongs to the whole process. It is put back before the check, and
    // nothing in between can leave the test early.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const qint64 resetAt = QDateTime(QDate(2026, 3, 5), QTime(12, 0)).toMSecsSinceEpoch();
    const ChapterUsagePanelState american =
        chapterUsagePanelState(ChapterUsage{1, 2, 3, 4, std::nullopt, resetAt}, std::nullopt);
    QLocale::setDefault(previous);
    EXPECT_EQ(american.resetText, QStringLiteral("Monthly usage resets: Mar 5, 2026"));
}

TEST_F(SettingsWindowTest, ShortcutTextsComeFromTheActionsAndSupportOpensOnboardingAndSponsorBlock)
{
    // Parent, and so owner, of the actions; the list holds plain pointers to them.
    QWidget menus;
    QList<QAction*> actions;
    auto addAction = [&](const QString& text, const QKeySequence& keys) {
        auto* action = new QAction(text, &menus);
        action->setShortcut(keys);
        actions.append(action);
        return action;
    };
    // The ampersand marks the menu's access key, and the delete action below has a count in its
    // text. The shortcut list has to recognise both commands all the same.
    addAction(QStringLiteral("&New Feed"), QKeySequence(Qt::CTRL | Qt::Key_N));
    QAction* paste = addAction(QStringLiteral("Paste YouTube URL"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    addAction(QStringLiteral("Delete 3 Episodes"), QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    SettingsWindowServices services;
    // Hands over a function and not a finished list, so the window can ask for the actions again
    // later.
    services.shortcutActions = [&actions] { return actions; };
    SettingsWindow& shown = makeWindow(std::move(services));

    const QStringList texts = shown.shortcuts().shortcutTexts();
    ASSERT_EQ(texts.size(), 11);
    EXPECT_EQ(texts[0], QKeySequence(Qt::CTRL | Qt::Key_N).toString(QKeySequence::NativeText));
    EXPECT_EQ(texts[1], paste->shortcut().toString(QKeySequence::NativeText));
    EXPECT_EQ(texts[7], QKeySequence(Qt::CTRL | Qt::Key_Backspace).toString(QKeySequence::NativeText));
    EXPECT_TRUE(texts[2].isEmpty()) << "a command no action carries shows no keys";

    // Changed after the window was built: coming to the tab has to read the keys again, not repeat
    // those from the start.
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));
    shown.tabs().setCurrentWidget(&shown.shortcuts());
    settle();
    EXPECT_EQ(shown.shortcuts().shortcutTexts()[1], paste->shortcut().toString(QKeySequence::NativeText));

    // The buttons are found by object name, so renaming one in the view breaks this test. The
    // fixture records the opened windows and addresses, which the checks below read.
    shown.support().findChild<QPushButton*>(QStringLiteral("redoOnboarding"))->click();
    ASSERT_EQ(windows.opened.size(), 1);
    EXPECT_EQ(windows.opened[0].id, QStringLiteral("onboarding"));
    shown.support().findChild<QPushButton*>(QStringLiteral("sponsorBlock"))->click();
    EXPECT_EQ(urlOpener.opened, QList<QUrl>{SupportSettingsView::sponsorBlockWebsite()});
}

} // namespace
