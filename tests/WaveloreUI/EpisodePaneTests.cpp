/*
 * Checks the episode pane at three depths: the plain state computed from an episode, the widgets
 * that show that state, and the actions that change the episode and its files. A test sets fields
 * on a model episode, then either asks stateOf for a fresh state or builds a real pane with
 * makePane and reads its presenter and widgets. Actions go in through the presenter, buttons or
 * toolbar, and their effect is read back from the model, the disk and the pane. Results that
 * arrive from background work are waited for with spinUntil, which lets the pane catch up. Time
 * comes from the fixture's clock, so ages and expiry dates are exact, and questions to the user
 * are answered by a field of the fixture.
 */
#include "Wavelore/Processing/ProcessingFixture.h"

#include "Wavelore/Controller/EpisodeFixture.h"

#include "Platform/Async/Clock.h"
#include "Platform/Symbols.h"
#include "Platform/Text.h"
#include "Platform/Widgets/ContentUnavailableView.h"
#include "SnipwiseKit/SnipwiseStore.h"
#include "TallyloomKit/Views/PlaybackTranscriptView.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Processing/EpisodeTools.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/EpisodePane/EpisodePlayer.h"
#include "Wavelore/Views/EpisodePane/SharedPlayer.h"
#include "Wavelore/Views/EpisodeList/EpisodeRowMenu.h"

#include "BrindleKit/FakePlatformPlayer.h"
#include "BrindleKit/MediaPlayer.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"

#include "Platform/Async/Detached.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Models/ModelContext.h"

#include <QScopeGuard>
#include <QThread>

#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVideoWidget>
#include <QScreen>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Wavelore;
using namespace Qt::StringLiterals;

namespace {

// Holds what the pane tests share: one feed, a pane built on demand, and a record of the questions
// the pane asked.
class EpisodePaneTest : public ProcessingFixture::ProcessingTest {
protected:
    // The base class comes first because the controller, preferences and clock used here are its
    // members. The clock is installed before the processor is made, so whatever reads the shared
    // clock from then on gets the test's time.
    void SetUp() override
    {
        ProcessingTest::SetUp();
        Platform::Clock::setShared(&clock);
        makeProcessor();
        feed = addFeed(QStringLiteral("Talks"));
    }
    // Runs in the reverse order of use: the pane refers to the coalescer, the coalescer to the
    // controller's context and downloads, and those go with the base class. The shared clock is a
    // pointer to a member of this fixture, so it has to be cleared before the fixture is
    // destroyed.
    void TearDown() override
    {
        pane.reset();
        changes.reset();
        Platform::Clock::setShared(nullptr);
        ProcessingTest::TearDown();
    }
    // The pane's player block over a player without sound, 800×400 and on screen.
    std::unique_ptr<EpisodePlayer> shownPlayer(Brindle::MediaPlayer& media)
    {
        // The player gets only a pointer to the media player, so the caller must declare its media
        // player first and keep it alive longer than the returned block.
        auto player = std::make_unique<EpisodePlayer>(*controller, &media);
        player->resize(800, 400);
        player->show();
        return player;
    }

    // Passes the processor as a plain pointer; the fixture keeps owning it. The other services
    // stay at their defaults. SetUp must have made the processor before this is called.
    EpisodePaneServices paneServices()
    {
        EpisodePaneServices services;
        services.processor = processor.get();
        return services;
    }
    // Computes the state without any widget, so each call reflects the episode's fields at that
    // moment. A state obtained earlier does not follow later changes; tests call this again after
    // each change.
    EpisodePaneState stateOf(const Episode* episode)
    {
        return EpisodePanePresenter::stateFor(*controller, paneServices(), episode);
    }
    // Each call adds a new episode to the shared feed, with a real audio file behind it. The tone
    // is made with length 3; the cut editor test later replaces it by one made with length 2.
    Episode* audioEpisode()
    {
        return addMediaEpisode(feed, ProcessingFixture::toneMp3(3), QStringLiteral("talk.mp3"));
    }
    // Copies the media to the path of the kept original, so both have the same content at first.
    // QFile::copy does not overwrite, so a second call for the same episode fails. A failed ASSERT
    // here leaves only this helper, and the calling test goes on.
    void keepOriginal(Episode& episode)
    {
        ASSERT_TRUE(QFile::copy(mediaPath(episode), keptOriginalPath(mediaPath(episode))));
    }
    // Selects the feed and then the episode before the pane is built, so the pane starts on that
    // episode. Call it once per test: a second call would replace the coalescer while the first
    // pane still refers to it.
    EpisodeDetailView& makePane(Episode* selected)
    {
        controller->setSelectedFeedID(feed->id());
        controller->setSelectedEpisodeIDs({selected->id()});
        changes = std::make_unique<ChangeCoalescer>(controller->context(), controller->downloads());
        pane = std::make_unique<EpisodeDetailView>(
            *controller, *changes, paneServices(), [this](QWidget*, const QString& title, const QString& message,
                                                          const QString& action) {
                // The answer is read when the question is asked, not when the pane is built, so a
                // test can change confirmAnswer between two attempts.
                asked.append({title, message, action});
                return confirmAnswer;
            });
        pane->resize(600, 800);
        return *pane;
    }

    PodcastFeed* feed = nullptr;
    // One entry for each question, in the order title, message, action label.
    QList<QStringList> asked;
    // Refusing is the default, so an action that needs consent changes nothing until a test sets
    // this to true.
    bool confirmAnswer = false;
    // Declared before the pane because members are destroyed in reverse order, and the pane refers
    // to this object.
    std::unique_ptr<ChangeCoalescer> changes;
    std::unique_ptr<EpisodeDetailView> pane;
};

// The video clip the track tests make, without a second copy of its recipe.
struct Clip : EpisodeFixture::EpisodeTest {
    using EpisodeTest::clipMp4;
};

// Shared by the test of the computed state and the test of the real buttons, so both expect the
// same wording.
const QString kRemovedHelp = QStringLiteral("The original was deleted, so this episode can no longer be edited.");

// Runs a table of episodes through stateOf and compares the whole menus by id and order, so an
// entry too many, one missing or one out of place fails the case.
TEST_F(EpisodePaneTest, MenusAndToolsFollowSourceFilesRetentionAndKeptOriginal)
{
    // The first fields describe the episode and the retention policy. The last three are the
    // expectations: ids of the Share and More menus in order, with "-" for a divider, and whether
    // the chapterEditor tool is enabled.
    struct Case {
        const char* name;
        SourceKind source;
        bool audio;
        bool video;
        bool autoDelete;
        AutoDeletePolicy policy;
        bool keptOriginal;
        bool originalTimer;
        QStringList share;
        QStringList more;
        bool cuemark;
    };
    const QStringList autoAge{QStringLiteral("resetTimer"), QStringLiteral("keepForever")};
    // The rows vary one influence against another. resetTimer needs auto-delete on and the age
    // policy; with the count policy only keepForever is left, and with auto-delete off
    // enableAutoDelete takes their place. The track deletions appear only when both files exist. A
    // kept original offers keepOriginalForever when it has a timer and autoDeleteOriginal when it
    // has none. The chapterEditor tool is off only in the row without audio.
    const QList<Case> cases{
        {"local audio", SourceKind::localFile, true, false, true, AutoDeletePolicy::age, false, false,
         {u"exportAudio"_s, u"-"_s, u"reveal"_s},
         {u"pasteYouTubeLink"_s, u"processAgain"_s, u"resetTimer"_s, u"keepForever"_s}, true},
        {"youtube audio", SourceKind::youtube, true, false, true, AutoDeletePolicy::age, false, false,
         {u"exportAudio"_s, u"-"_s, u"reveal"_s},
         {u"downloadVideo"_s, u"processAgain"_s, u"resetTimer"_s, u"keepForever"_s}, true},
        {"rss audio, count policy", SourceKind::rss, true, false, true, AutoDeletePolicy::count, false, false,
         {u"exportAudio"_s, u"-"_s, u"reveal"_s}, {u"processAgain"_s, u"keepForever"_s}, true},
        {"youtube video only, kept forever", SourceKind::youtube, false, true, false, AutoDeletePolicy::age, false,
         false, {u"exportVideo"_s, u"-"_s, u"reveal"_s}, {u"extractAudio"_s, u"processAgain"_s, u"enableAutoDelete"_s}, false},
        {"both files with a timed original", SourceKind::rss, true, true, true, AutoDeletePolicy::age, true, true,
         {u"exportAudio"_s, u"exportVideo"_s, u"-"_s, u"reveal"_s},
         {u"processAgain"_s, u"resetTimer"_s, u"keepForever"_s, u"-"_s, u"keepOriginalForever"_s, u"deleteOriginal"_s, u"-"_s,
          u"deleteAudioTrack"_s, u"deleteVideoTrack"_s},
         true},
        {"original without timer", SourceKind::localFile, true, false, false, AutoDeletePolicy::count, true, false,
         {u"exportAudio"_s, u"-"_s, u"reveal"_s},
         {u"pasteYouTubeLink"_s, u"processAgain"_s, u"enableAutoDelete"_s, u"-"_s, u"autoDeleteOriginal"_s, u"deleteOriginal"_s}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preferences.setAutoDeletePolicy(c.policy);
        // A new episode for each row, so no kept original or timer carries over from the row
        // before.
        Episode* episode = audioEpisode();
        episode->setSourceKindRaw(rawValue(c.source));
        // For a video-only episode the audio file's name moves to the video field. The name still
        // leads to the file on disk; only the field that holds it changes.
        if (!c.audio) {
            episode->setVideoFileName(episode->audioFileName());
            episode->setAudioFileName(std::nullopt);
        } else if (c.video) {
            // Only the name is set and no such file is written: the expected menu entries follow
            // from the episode's fields.
            episode->setVideoFileName(QStringLiteral("talk.mp4"));
        }
        episode->setAutoDeleteEnabled(c.autoDelete);
        if (c.keptOriginal) {
            keepOriginal(*episode);
        }
        if (c.originalTimer) {
            episode->setOriginalExpiresAt(clock.now().addDays(2));
        }
        const EpisodePaneState state = stateOf(episode);
        EXPECT_EQ(state.shareIDs(), c.share);
        EXPECT_EQ(state.moreIDs(), c.more);
        EXPECT_EQ(state.tool(QStringLiteral("chapterEditor")).enabled, c.cuemark);
        EXPECT_TRUE(state.tool(QStringLiteral("transcript")).enabled);
        EXPECT_TRUE(state.tool(QStringLiteral("cutEditor")).enabled);
        EXPECT_EQ(state.tool(QStringLiteral("cutEditor")).help, QString());
        // Ties the destructive mark to the id: deleteOriginal and deleteAudioTrack must have it,
        // while processAgain, keepForever and the divider "-" must not.
        for (const MenuEntry& entry : state.moreMenu) {
            EXPECT_EQ(entry.destructive, entry.id.startsWith(QLatin1String("delete"))) << entry.id.toStdString();
        }
    }
}

// Works through the row menu as a user would: it reads the labels, runs an item by its label, and
// reads the labels again. The last part fills a real QMenu to see how feed titles come out as
// action texts.
TEST_F(EpisodePaneTest, EpisodeListMenuOffersTheKeptOriginalsItemsAndShowsTitlesWithTheirAmpersand)
{
    Episode* episode = audioEpisode();
    keepOriginal(*episode);
    // A second feed gives the menu a target besides the episode's own feed; the ampersand in its
    // title matters only in the last check.
    addFeed(QStringLiteral("Audit Radio & Friends"));
    LibraryOperations operations;
    operations.episodePane = paneServices();
    // Does nothing on purpose: the test reads the label of the delete item but never runs it.
    operations.deleteEpisodes = [](const std::vector<Episode*>&) {};
    const EpisodeRowMenu builder(*controller, operations, [](const QList<QUuid>&) {});
    const QUuid id = episode->id();
    // Builds the items anew on each call and looks the episode up by its id, so the labels show
    // the effect of whatever ran before.
    const auto labels = [&] {
        QStringList text;
        for (const EpisodeMenuItem& item : builder.items({controller->context().object<Episode>(id)}, *feed)) {
            text.append(item.kind == EpisodeMenuItem::Kind::divider ? u"-"_s : item.label);
        }
        return text;
    };
    // Runs the first item with this label and returns at once, since the remaining items describe
    // the state before the action. A label that is not in the menu is reported as a failure
    // instead of being passed over.
    const auto run = [&](const QString& label) {
        for (const EpisodeMenuItem& item : builder.items({controller->context().object<Episode>(id)}, *feed)) {
            if (item.label == label) {
                item.run();
                return;
            }
        }
        ADD_FAILURE() << label.toStdString();
    };
    // The original's items and their own divider stand between the third divider and the delete.
    const QStringList tail{u"-"_s, u"Auto-Delete Original"_s, u"Delete Original"_s, u"-"_s, u"Delete Episode"_s};
    // The tail has five entries, so only the last five labels are compared and the entries above
    // them may change without touching this check.
    EXPECT_EQ(labels().mid(labels().size() - tail.size()), tail);
    EXPECT_TRUE(labels().contains(u"Show in Files"_s));
    EXPECT_FALSE(labels().contains(u"Show in Finder"_s));

    // The steps depend on each other: setting the timer brings up "Keep Original Forever", running
    // that clears the timer, and only then is the original deleted and its item gone.
    run(u"Auto-Delete Original"_s);
    ASSERT_TRUE(episode->originalExpiresAt().has_value());
    EXPECT_TRUE(labels().contains(u"Keep Original Forever"_s));
    run(u"Keep Original Forever"_s);
    EXPECT_FALSE(episode->originalExpiresAt().has_value());
    run(u"Delete Original"_s);
    EXPECT_FALSE(EpisodeTools::hasKeptOriginal(*controller, processor.get(), *episode));
    EXPECT_FALSE(labels().contains(u"Delete Original"_s));

    // A feed's "&" is a character of its title, not the mark of a mnemonic.
    QMenu menu;
    EpisodeRowMenu::fill(menu, builder.items({episode}, *feed));
    QStringList targets;
    // Only actions that open a submenu are followed, because the target feeds are listed there.
    for (QAction* action : menu.actions()) {
        if (action->menu()) {
            for (QAction* target : action->menu()->actions()) {
                targets.append(target->text());
            }
        }
    }
    // Qt draws "&&" in an action text as one ampersand, where a single one would underline the
    // next letter. The list has one entry: the episode's own feed, "Talks", is not offered as a
    // target.
    EXPECT_EQ(targets, QStringList{u"Audit Radio && Friends"_s});
}

// While a video version of the episode is on its way (here: downloaded, and waiting for a run
// that holds the episode), neither the pane's More menu nor the row menu offers a second one.
TEST_F(EpisodePaneTest, DownloadVideoVersionIsOfferedAgainOnlyOnceTheVersionOnItsWayIsStored)
{
    controller->setProcessing(processor.get());
    Episode* episode = audioEpisode();
    // A YouTube source with audio and no video is the combination for which the menus have a
    // download entry at all.
    episode->setSourceKindRaw(rawValue(SourceKind::youtube));
    const QUuid id = episode->id();
    LibraryOperations operations;
    operations.episodePane = paneServices();
    operations.deleteEpisodes = [](const std::vector<Episode*>&) {};
    const EpisodeRowMenu builder(*controller, operations, [](const QList<QUuid>&) {});
    // Gives false for a disabled item and for a missing one alike, so the checks below hold
    // whichever way the menu withholds the download.
    const auto rowMenuOffers = [&] {
        for (const EpisodeMenuItem& item : builder.items({controller->context().object<Episode>(id)}, *feed)) {
            if (item.label == u"Download Video Version"_s) {
                return item.enabled;
            }
        }
        return false;
    };
    // Same rule for the pane's More menu, but found by id, since entries there carry one.
    const auto paneOffers = [&](const EpisodePaneState& state) {
        for (const MenuEntry& entry : state.moreMenu) {
            if (entry.id == u"downloadVideo"_s) {
                return entry.enabled;
            }
        }
        return false;
    };
    EpisodeDetailView& shown = makePane(episode);
    // Both menus must offer the download at first; otherwise the refusals checked below would
    // prove nothing.
    ASSERT_TRUE(paneOffers(shown.presenter().state()));
    ASSERT_TRUE(rowMenuOffers());

    // The hold is set before the file is handed over, so the version cannot be stored straight
    // away and the time of waiting can be looked at.
    processor->setProcessing(id, true);
    const QString download = QDir(episodeFolder(*episode)).filePath(u"talk.mp4"_s);
    // The audio's bytes under a video's name are enough, because the test looks at names and menu
    // entries and not at pictures.
    ASSERT_TRUE(QFile::copy(mediaPath(*episode), download));
    ASSERT_TRUE(processor->takeVideoVersion(id, download));
    // The open pane is not refreshed by hand here. Processing events gives it the chance to learn
    // of the change by itself, which the next check demands.
    QCoreApplication::processEvents();
    EXPECT_FALSE(paneOffers(shown.presenter().state())) << "the pane shown meanwhile follows";
    EXPECT_FALSE(paneOffers(stateOf(episode)));
    EXPECT_FALSE(rowMenuOffers());

    // Releasing the episode lets the waiting version be stored.
    processor->setProcessing(id, false);
    ASSERT_TRUE(TestSupport::spinUntil([&] {
        // Each round moves the test's clock on by one second, so a delay measured by the shared
        // clock can come to its end while spinUntil waits.
        clock.advance(std::chrono::seconds(1));
        return !processor->isTakingVideoVersion(id);
    }));
    EXPECT_EQ(episode->videoFileName(), u"talk.mp4"_s);
}

// Goes through the reasons that turn a tool off, one at a time, and checks which tools each reason
// touches and whether it brings a help text.
TEST_F(EpisodePaneTest, ToolTitlesAndHelpTexts)
{
    Episode* episode = audioEpisode();
    EpisodePaneState state = stateOf(episode);
    EXPECT_EQ(state.tool(QStringLiteral("chapterEditor")).title, QStringLiteral("Cuemark"));
    EXPECT_EQ(state.tool(QStringLiteral("transcript")).title, QStringLiteral("Tallyloom"));
    EXPECT_EQ(state.tool(QStringLiteral("cutEditor")).title, QStringLiteral("Snipwise"));
    EXPECT_EQ(state.rssToggle, (LabelItem{QStringLiteral("Hide from RSS"), QStringLiteral("eye.slash")}));

    // The language Other switches off the transcript tool alone and leaves its help text empty,
    // unlike a deleted original.
    episode->setLanguage(FeedLanguage::other);
    state = stateOf(episode);
    EXPECT_FALSE(state.tool(QStringLiteral("transcript")).enabled);
    EXPECT_EQ(state.tool(QStringLiteral("transcript")).help, QString());
    EXPECT_TRUE(state.tool(QStringLiteral("cutEditor")).enabled);

    // The language goes back to a known one, so whatever is disabled next can only come from the
    // deleted original.
    episode->setLanguage(FeedLanguage::english);
    episode->setOriginalRemoved(true);
    episode->setIsHiddenFromRSS(true);
    state = stateOf(episode);
    // The chapterEditor tool does not need the uncut original and stays enabled, while the two
    // tools checked below do need it.
    EXPECT_TRUE(state.tool(QStringLiteral("chapterEditor")).enabled);
    for (const char* id : {"transcript", "cutEditor"}) {
        EXPECT_FALSE(state.tool(QString::fromLatin1(id)).enabled) << id;
        EXPECT_EQ(state.tool(QString::fromLatin1(id)).help, kRemovedHelp) << id;
    }
    EXPECT_EQ(state.rssToggle, (LabelItem{QStringLiteral("Show in RSS"), QStringLiteral("eye")}));
}

// Sets expiry and release dates relative to the fixture's clock and compares the exact wording and
// style of the badges.
TEST_F(EpisodePaneTest, BadgesAtFixedTimes)
{
    // The dates are written in the user's locale and time zone: pin both, whatever the machine's.
    const QByteArray zone = qgetenv("TZ");
    // A default-constructed QLocale is the current default, so this keeps the value to restore.
    const QLocale locale;
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A scope guard also runs when a failed ASSERT returns early, so later tests in this process
    // get their locale and zone back.
    const auto restore = qScopeGuard([&] {
        QLocale::setDefault(locale);
        // qgetenv gives a null array for a variable that was not set. It is then removed again,
        // because an empty TZ is not the same as none.
        zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
    });
    Episode* episode = audioEpisode();
    preferences.setAutoDeletePolicy(AutoDeletePolicy::age);
    // Asks for a new state each time and pairs text with style, so a badge with the right words
    // but the wrong emphasis fails too.
    auto badgeTexts = [&] {
        QList<QPair<QString, Badge::Style>> texts;
        for (const Badge& badge : stateOf(episode).badges) {
            texts.append({badge.text, badge.style});
        }
        return texts;
    };
    episode->setAutoDeleteEnabled(true);
    // 4 × 86400 + 60 is 345660 seconds, four days and a minute. The minute must not count as a
    // fifth day, and four days are still shown in the secondary style.
    episode->setExpiresAt(clock.now().addSecs(4 * 86400 + 60));
    EXPECT_EQ(badgeTexts(), (QList<QPair<QString, Badge::Style>>{{u"Expires in 4 days"_s, Badge::Style::secondary}}));
    // Three days is where the warning style begins.
    episode->setExpiresAt(clock.now().addSecs(3 * 86400 + 60));
    EXPECT_EQ(badgeTexts(), (QList<QPair<QString, Badge::Style>>{{u"Expires in 3 days"_s, Badge::Style::warning}}));
    // Checks the singular, "1 day".
    episode->setExpiresAt(clock.now().addSecs(86400 + 60));
    EXPECT_EQ(badgeTexts(), (QList<QPair<QString, Badge::Style>>{{u"Expires in 1 day"_s, Badge::Style::warning}}));
    // The expiry date is still set, but under the count policy it is not what decides, so no badge
    // may show it.
    preferences.setAutoDeletePolicy(AutoDeletePolicy::count);
    EXPECT_TRUE(badgeTexts().isEmpty());

    // A date two days past must read as 0 days and not as a negative number.
    episode->setOriginalExpiresAt(clock.now().addDays(-2));
    episode->setIsHiddenFromRSS(true);
    episode->setRssReleaseAt(QDateTime(QDate(2026, 3, 5), QTime(14, 30), Qt::UTC));
    const QList<Badge> badges = stateOf(episode).badges;
    // The order is part of the expectation: the original's badge stands before the RSS one.
    ASSERT_EQ(badges.size(), 2);
    EXPECT_EQ(badges[0].text, QStringLiteral("Original deleted in 0 days"));
    const QDateTime release(QDate(2026, 3, 5), QTime(14, 30), Qt::UTC);
    // The date must be followed by a space, and the time after it is checked only by its minutes,
    // the 30 of 14:30, so the exact form of the time is left open.
    EXPECT_TRUE(badges[1].text.startsWith(QStringLiteral("Hidden from RSS until ") +
                                          Platform::abbreviatedDate(release) + u' '))
        << badges[1].text.toStdString();
    EXPECT_TRUE(badges[1].text.contains(QStringLiteral("30"))) << badges[1].text.toStdString();
    // Without a release date the badge drops its "until" part.
    episode->setRssReleaseAt(std::nullopt);
    EXPECT_EQ(stateOf(episode).badges.last().text, QStringLiteral("Hidden from RSS"));
    // A release date alone gives no badge. Once the episode is visible in RSS, the original's
    // badge is the only one left.
    episode->setIsHiddenFromRSS(false);
    episode->setRssReleaseAt(clock.now().addDays(1));
    EXPECT_EQ(stateOf(episode).badges.size(), 1);
}

// Compares the rows as whole lists, so it shows which empty values are left out and which keep
// their row.
TEST_F(EpisodePaneTest, HeaderAndMetadataRows)
{
    Episode* episode = audioEpisode();
    // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds, shown as "1:02:05".
    episode->setDurationSeconds(3725);
    episode->setChannelName(QString());
    episode->setSourceURL(QString());
    episode->setLanguage(FeedLanguage::other);
    EpisodePaneState state = stateOf(episode);
    // An empty channel name adds no entry to the byline: two remain, where an episode with a
    // channel has three. The empty source address, in contrast, keeps its row with an empty value.
    ASSERT_EQ(state.byline.size(), 2);
    EXPECT_EQ(state.byline[1], (LabelItem{QStringLiteral("1:02:05"), QStringLiteral("clock")}));
    EXPECT_EQ(state.metadata, (QList<MetadataRow>{{u"Source"_s, u"Local File"_s},
                                                  {u"Media"_s, u"Audio"_s},
                                                  {u"Language"_s, u"Other"_s},
                                                  {u"URL"_s, u""_s}}));
    // Without RSS metadata the whole optional is empty, which is different from a list without
    // rows.
    EXPECT_FALSE(state.podcastMetadata);

    auto item = std::make_unique<RSSItemMetadata>();
    item->setItunesSeasonNumber(2);
    item->setItunesEpisodeNumber(7);
    item->setItunesEpisodeType(QStringLiteral("TRAILER"));
    item->setAuthor(QString());
    // The item is moved into the model context, so the local pointer is empty afterwards; the
    // episode is given what insert returns.
    episode->setRssMetadata(context().insert(std::move(item)));
    state = stateOf(episode);
    ASSERT_TRUE(state.podcastMetadata);
    // Season and episode number share one row, the type "TRAILER" is shown as "Trailer", and the
    // empty author gets no row.
    EXPECT_EQ(*state.podcastMetadata,
              (QList<MetadataRow>{{u"Number"_s, u"Season 2 · Episode 7"_s}, {u"Type"_s, u"Trailer"_s}}));
}

// Selecting one episode after another, the details say each one's own rows and labels, and only
// those: none left over from the episode before, none missing, a link's whole text in its tool tip.
TEST_F(EpisodePaneTest, EachSelectedEpisodeShowsItsOwnDetailRowsAndLabels)
{
    Episode* rich = audioEpisode();
    rich->setChannelName(QStringLiteral("Workshop Radio"));
    rich->setSourceURL(QStringLiteral("https://example.org/talks/lathe"));
    rich->setIsHiddenFromRSS(true);
    auto item = std::make_unique<RSSItemMetadata>();
    item->setItunesSeasonNumber(2);
    item->setItunesEpisodeNumber(7);
    item->setItunesEpisodeType(QStringLiteral("TRAILER"));
    item->setAuthor(QStringLiteral("Ada Turner"));
    item->setLink(QStringLiteral("https://example.org/notes/7"));
    rich->setRssMetadata(context().insert(std::move(item)));
    // Its podcast rows have a subtitle where the first one's have the link.
    Episode* subtitled = audioEpisode();
    auto other = std::make_unique<RSSItemMetadata>();
    other->setItunesEpisodeNumber(8);
    other->setItunesEpisodeType(QStringLiteral("BONUS"));
    other->setAuthor(QStringLiteral("Ben Carver"));
    other->setItunesSubtitle(QStringLiteral("On bowls"));
    subtitled->setRssMetadata(context().insert(std::move(other)));
    // The third episode has neither channel, source address nor podcast rows, so anything left
    // standing from the two before it would show up here.
    Episode* plain = audioEpisode();
    plain->setChannelName(std::nullopt);
    plain->setSourceURL(std::nullopt);
    context().save();

    Platform::useFallbackIconTheme(); // as the program does at start, so each symbol draws its own icon
    // If the icon were empty, the picture comparison further down would compare nothing with
    // nothing and still succeed.
    ASSERT_FALSE(Platform::symbolIcon(QStringLiteral("calendar")).pixmap(14, 14).isNull());
    EpisodeDetailView& shown = makePane(rich);
    // The pane must really be shown, since isVisible is true only when the parents are visible
    // too.
    shown.show();
    QCoreApplication::processEvents();
    // Writes each row as "label=value|tool tip", for example "Number=Season 2 · Episode 7|".
    // Hidden rows are counted and marked, so a row left over from another episode fails even when
    // it is merely hidden. Each row needs a QLabel on both sides, because the casts are used
    // unchecked.
    const auto formRows = [](QFormLayout& form) {
        QStringList rows;
        for (int row = 0; row < form.rowCount(); ++row) {
            const auto* label = qobject_cast<QLabel*>(form.itemAt(row, QFormLayout::LabelRole)->widget());
            const auto* value = qobject_cast<QLabel*>(form.itemAt(row, QFormLayout::FieldRole)->widget());
            rows << label->text() + u'=' + value->text() + u'|' + value->toolTip() +
                        (label->isVisible() && value->isVisible() ? QString() : QStringLiteral(" hidden"));
        }
        return rows;
    };
    // Builds the same form from the state. The part after "|" is filled only for a value
    // containing "://", where the tool tip must repeat the whole link.
    const auto expectedRows = [](const QList<MetadataRow>& rows) {
        QStringList texts;
        for (const MetadataRow& row : rows) {
            texts << row.label + u'=' + row.value + u'|' +
                         (row.value.contains(QLatin1String("://")) ? row.value : QString());
        }
        return texts;
    };
    // Reads a row of chips as "symbol text". A hidden row counts as an empty list, which matches a
    // state without badges. Only direct children are taken as chips, and the two labels inside
    // each are found by their object names.
    const auto labels = [](QWidget* row) {
        QStringList texts;
        if (!row->isVisible()) {
            return texts;
        }
        for (QWidget* chip : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            const auto* text = chip->findChild<QLabel*>(QStringLiteral("text"));
            const auto* icon = chip->findChild<QLabel*>(QStringLiteral("symbol"));
            const QString symbol = text->property("symbol").toString();
            // The symbol's name is a property of the text label, while the picture sits in the
            // icon label. Drawing the named symbol at the same 14 × 14 size and comparing images
            // shows whether the two agree.
            const bool drawsSymbol =
                icon->pixmap().toImage() == Platform::symbolIcon(symbol).pixmap(14, 14).toImage();
            texts << symbol + u' ' + text->text() + (chip->isVisible() ? QString() : QStringLiteral(" hidden")) +
                         (drawsSymbol ? QString() : QStringLiteral(" drawn with another symbol"));
        }
        return texts;
    };
    const auto expectedLabels = [](const QList<LabelItem>& items) {
        QStringList texts;
        for (const LabelItem& item : items) {
            texts << item.symbol + u' ' + item.text;
        }
        return texts;
    };
    // The first episode comes round again at the end, so rows that had to go for the plain one are
    // also seen to come back.
    for (Episode* episode : {rich, subtitled, plain, rich}) {
        controller->setSelectedEpisodeIDs({episode->id()});
        QCoreApplication::processEvents();
        const EpisodePaneState& state = shown.presenter().state();
        // Without this, a pane that stayed on the old episode would pass, because its widgets
        // would still agree with its own old state.
        ASSERT_EQ(state.episodeID, episode->id());
        SCOPED_TRACE(episode->title().toStdString());
        // The rows are joined into one text so that a failure prints both lists in full.
        EXPECT_EQ(formRows(*shown.metadataForm()).join(u'\n').toStdString(), expectedRows(state.metadata).join(u'\n').toStdString());
        // An episode without podcast metadata is expected to have a form with no rows at all.
        EXPECT_EQ(formRows(*shown.podcastMetadataForm()).join(u'\n').toStdString(),
                  expectedRows(state.podcastMetadata.value_or(QList<MetadataRow>())).join(u'\n').toStdString());
        EXPECT_EQ(labels(shown.bylineRow()).join(u'\n').toStdString(), expectedLabels(state.byline).join(u'\n').toStdString());
        QList<LabelItem> badges;
        for (const Badge& badge : state.badges) {
            badges.append({badge.text, badge.symbol});
        }
        EXPECT_EQ(labels(shown.badgeRow()).join(u'\n').toStdString(), expectedLabels(badges).join(u'\n').toStdString());
    }
    // The loop ended on the first episode, which has a channel and a hidden badge. These two
    // checks make sure the comparisons above were not all between empty lists.
    EXPECT_EQ(shown.presenter().state().byline.size(), 3);
    EXPECT_FALSE(shown.presenter().state().badges.isEmpty());
}

// Tries both sides of the limit: 699 pixels stack the parts, 700 already put them side by side.
// Going back to 699 shows that the switch works in both directions. Events are processed after
// each resize so that the layout has followed before it is read.
TEST_F(EpisodePaneTest, PlayerStacksBelowSevenHundredPixels)
{
    EpisodePlayer player(*controller, nullptr);
    player.resize(699, 400);
    player.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(player.sideBySide());
    EXPECT_EQ(player.boxLayout()->direction(), QBoxLayout::TopToBottom);
    player.resize(700, 400);
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.sideBySide());
    EXPECT_EQ(player.boxLayout()->direction(), QBoxLayout::LeftToRight);
    player.resize(699, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(player.boxLayout()->direction(), QBoxLayout::TopToBottom);
}

TEST_F(EpisodePaneTest, AVideoFillsTheScreenByItsButtonF11OrDoubleClickAndEscLeaves)
{
    // Declared before the player block that points to it, so it is destroyed after it.
    Brindle::MediaPlayer media(std::make_unique<Brindle::FakePlatformPlayer>());
    const std::unique_ptr<EpisodePlayer> shown = shownPlayer(media);
    EpisodePlayer& player = *shown;
    // A default state has no video, and for that the full screen button must exist but stay
    // hidden.
    EpisodePaneState audio;
    player.showEpisode(audio);
    ASSERT_NE(player.fullScreenButton(), nullptr);
    EXPECT_FALSE(player.fullScreenButton()->isVisible());

    EpisodePaneState video;
    video.hasVideo = true;
    player.showEpisode(video);
    QCoreApplication::processEvents();
    // Taken after events were processed, when the layout has settled, to compare with the size
    // after leaving full screen.
    const QSize inPane = player.videoWidget()->size();
    EXPECT_TRUE(player.fullScreenButton()->isVisible());
    player.fullScreenButton()->click();
    EXPECT_TRUE(player.isVideoFullScreen());
    // Full screen turns the video widget into a window of its own, which is why the keys below are
    // sent to that widget and not to the player.
    EXPECT_TRUE(player.videoWidget()->isWindow());
    // The height limit that holds in the pane has to be lifted, or the window could not grow to
    // the screen.
    EXPECT_GT(player.videoWidget()->maximumHeight(), inPane.height());
    QTest::keyClick(player.videoWidget(), Qt::Key_Escape);
    EXPECT_FALSE(player.isVideoFullScreen());
    EXPECT_FALSE(player.videoWidget()->isWindow());
    // The pane's layout sizes the widget again only when events run, so the size is compared after
    // this.
    QCoreApplication::processEvents();
    EXPECT_EQ(player.videoWidget()->size(), inPane);

    QTest::mouseDClick(player.videoWidget(), Qt::LeftButton);
    EXPECT_TRUE(player.isVideoFullScreen());
    // Entering by double click and leaving by F11 shows that each way out works whatever the way
    // in was.
    QTest::keyClick(player.videoWidget(), Qt::Key_F11);
    EXPECT_FALSE(player.isVideoFullScreen());

    // An episode without video leaves full screen.
    player.setVideoFullScreen(true);
    EXPECT_TRUE(player.isVideoFullScreen());
    player.showEpisode(audio);
    EXPECT_FALSE(player.isVideoFullScreen());
    // While an episode without video is shown, a request for full screen has no effect.
    player.setVideoFullScreen(true);
    EXPECT_FALSE(player.isVideoFullScreen());
}

// Switching to the transcript halves the picture's limit from 300 to 150 pixels. The unchanged
// playerKey shows that the switch did not call for another medium.
TEST_F(EpisodePaneTest, ThumbnailShrinksWithTheTranscriptAndSectionSwitchKeepsThePlayer)
{
    Episode* episode = audioEpisode();
    addThumbnail(*episode);
    EpisodeDetailView& view = makePane(episode);
    view.show();
    // The picture is decoded off the main thread, then shown.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return view.player()->mediaKind() == QStringLiteral("thumbnail"); }));
    EXPECT_EQ(view.player()->mediaMaximumSize(), QSize(300, 300));
    const QString key = view.presenter().state().playerKey;
    view.setSection(EpisodeDetailView::Section::transcript);
    EXPECT_EQ(view.player()->mediaMaximumSize(), QSize(150, 150));
    EXPECT_NE(view.transcriptView(), nullptr);
    EXPECT_EQ(view.presenter().state().playerKey, key);
}

// Follows one episode through both tool windows and the editor's save. The tools must be given the
// uncut original, while the save must change only the file that is played.
TEST_F(EpisodePaneTest, KeptOriginalOpensTheCutEditorOnTheOriginalAndItsSaveReplacesTheMedia)
{
    Episode* episode = audioEpisode();
    keepOriginal(*episode);
    const QUuid id = episode->id();
    const QString original = keptOriginalPath(mediaPath(*episode));

    EpisodeDetailView& view = makePane(episode);
    view.toolButton(QStringLiteral("cutEditor"))->click();
    // The window opens some time after the click returns, so the test waits for it instead of
    // checking at once.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !windows.opened.isEmpty(); }));
    EXPECT_EQ(windows.opened.first().id, QStringLiteral("cutEditor"));
    // The window is opened with the request itself: the shell alone would build it on the cut file.
    ASSERT_EQ(windows.opened.first().value.metaType(), QMetaType::fromType<Snipwise::SnipwiseRequest>());
    // The type is asserted first because value() gives a default-made request when the type does
    // not fit, and the fields would then fail without showing why.
    const auto request = windows.opened.first().value.value<Snipwise::SnipwiseRequest>();
    EXPECT_EQ(request.episodeID, id);
    EXPECT_EQ(request.mediaURL.toLocalFile(), original);
    EXPECT_EQ(view.presenter().state().transcriptMediaPath, original);

    // The chapter generator likewise, on the original and in the episode's language.
    episode->setLanguage(FeedLanguage::german);
    // Brings the presenter up to date with the new language before the click that should carry it
    // into the request.
    view.presenter().refresh();
    view.toolButton(QStringLiteral("transcript"))->click();
    // The first window is still in the list, so the second click is done when there are two.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return windows.opened.size() == 2; }));
    EXPECT_EQ(windows.opened.last().id, QStringLiteral("transcript"));
    ASSERT_EQ(windows.opened.last().value.metaType(), QMetaType::fromType<Tallyloom::TallyloomRequest>());
    const auto transcript = windows.opened.last().value.value<Tallyloom::TallyloomRequest>();
    EXPECT_EQ(transcript.episodeID, id);
    EXPECT_EQ(transcript.mediaPath, original);
    EXPECT_EQ(transcript.localeIdentifier, rawValue(FeedLanguage::german));

    // The editor's save: a shorter file with the cut ranges.
    QTemporaryDir work;
    const QString exported = work.filePath(QStringLiteral("cut.mp3"));
    ASSERT_TRUE(QFile::copy(ProcessingFixture::toneMp3(2), exported));
    // Computed before the file is handed over, so the check does not depend on what becomes of the
    // exported file.
    const QByteArray expected = ProcessingFixture::audioMd5(exported);
    // The cut from 1.0 to 2.0 takes 1 off a tone of length 3, which fits the exported tone of
    // length 2.
    processor->handleSnipwiseExport(id, exported, {{1.0, 2.0}});
    // Compares the sound and not the names. Episode and path are looked up anew in each round, so
    // a change to either during processing is followed.
    ASSERT_TRUE(TestSupport::spinUntil(
        [&] { return ProcessingFixture::audioMd5(mediaPath(*controller->context().object<Episode>(id))) == expected; }));
    // The original must outlive the save, since a later edit starts from it again.
    EXPECT_TRUE(QFile::exists(original));
}

TEST_F(EpisodePaneTest, ToolWindowOfAnEpisodeDeletedMeanwhileNeverOpens)
{
    Episode* episode = audioEpisode();
    EpisodeDetailView& view = makePane(episode);
    view.toolButton(QStringLiteral("cutEditor"))->click();
    // The chapters are read on the pool; when they were read before the click returned, the
    // window rightly opened for the episode as it still was. Nothing may open afterwards.
    const qsizetype openedBeforeDeletion = windows.opened.size();
    controller->deleteEpisodes({episode});
    // There is no event to wait for when nothing should happen, so the loop gives a late result 50
    // × 5 ms, about a quarter of a second, to arrive and be handled.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(windows.opened.size(), openedBeforeDeletion);
}

TEST_F(EpisodePaneTest, DeleteOriginalDisablesTheTools)
{
    Episode* episode = audioEpisode();
    keepOriginal(*episode);
    episode->setOriginalExpiresAt(clock.now().addDays(3));
    EpisodeDetailView& view = makePane(episode);
    ASSERT_TRUE(view.toolButton(QStringLiteral("cutEditor"))->isEnabled());
    // confirmAnswer is still false here, so this deletion does not depend on a yes from the
    // confirm callback.
    view.presenter().trigger(QStringLiteral("deleteOriginal"));
    EXPECT_TRUE(episode->originalRemoved());
    // No events are processed after the trigger: the buttons must already be up to date when it
    // returns.
    EXPECT_FALSE(view.toolButton(QStringLiteral("cutEditor"))->isEnabled());
    EXPECT_FALSE(view.toolButton(QStringLiteral("transcript"))->isEnabled());
    EXPECT_EQ(view.toolButton(QStringLiteral("cutEditor"))->toolTip(), kRemovedHelp);
    EXPECT_TRUE(view.toolButton(QStringLiteral("chapterEditor"))->isEnabled());
    EXPECT_FALSE(view.presenter().state().moreIDs().contains(QStringLiteral("deleteOriginal")));
}

// While the Tallyloom button is off for an episode, its Transcript tab promises no transcript that
// nothing will make: it says why there is none (the original and its transcript were deleted, the
// language is Other, or both) and what to do, by the names the pane's controls really have.
TEST_F(EpisodePaneTest, TheTranscriptTabSaysWhyNoTranscriptComesAndWhichControlsMakeOne)
{
    const QString deleted =
        QStringLiteral("An episode's transcript is kept with its uncut original, and this episode's original was "
                       "deleted.");
    const QString other =
        QStringLiteral("Tallyloom transcribes only an episode in a known language, and this episode's language is "
                       "Other. Choose its language with Edit (the pencil button), then choose Process Again from the "
                       "More menu to transcribe it.");
    const QString processAgain =
        QStringLiteral("Choose Process Again from the More menu to transcribe the episode as it plays now.");
    // Without a language of its own the episode takes the feed's; a language of its own wins over
    // the feed's. When both reasons apply, the text about the language follows the one about the
    // original and processAgain is left out, since the former already names that command.
    const struct {
        const char* name;
        bool removed;
        std::optional<FeedLanguage> episodeLanguage;
        FeedLanguage feedLanguage;
        std::optional<QString> said; // none: the tab keeps its promise of a transcript to come
    } cases[] = {
        {"an episode still to be transcribed", false, std::nullopt, FeedLanguage::english, std::nullopt},
        {"the original deleted", true, std::nullopt, FeedLanguage::english, deleted + u' ' + processAgain},
        {"the episode's language Other", false, FeedLanguage::other, FeedLanguage::english, other},
        {"the feed's language Other", false, std::nullopt, FeedLanguage::other, other},
        {"its own language over the feed's Other", false, FeedLanguage::english, FeedLanguage::other, std::nullopt},
        {"the original deleted and the language Other", true, FeedLanguage::other, FeedLanguage::english,
         deleted + u' ' + other},
    };
    // One episode serves all rows, because each row sets all three fields. The last row's values
    // stay in place and are what the pane below shows.
    Episode* episode = audioEpisode();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        episode->setOriginalRemoved(c.removed);
        episode->setLanguage(c.episodeLanguage);
        feed->setLanguage(c.feedLanguage);
        const EpisodePaneState state = stateOf(episode);
        // The button is enabled exactly when there is no note, so the two can never contradict
        // each other.
        EXPECT_EQ(state.tool(QStringLiteral("transcript")).enabled, !c.said.has_value());
        if (!c.said) {
            EXPECT_EQ(state.noTranscriptNote, std::nullopt);
            continue;
        }
        ASSERT_TRUE(state.noTranscriptNote.has_value());
        EXPECT_EQ(state.noTranscriptNote->title, QStringLiteral("No Transcript"));
        EXPECT_EQ(state.noTranscriptNote->description, *c.said);
    }

    // The controls the texts name, as the pane shows them.
    EpisodeDetailView& view = makePane(episode);
    const QAction* edit = view.toolbarAction(QStringLiteral("edit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("Edit"));
    EXPECT_EQ(edit->property("symbol").toString(), QStringLiteral("pencil"));
    ASSERT_NE(view.toolbarAction(QStringLiteral("more")), nullptr);
    EXPECT_EQ(view.toolbarAction(QStringLiteral("more"))->text(), QStringLiteral("More"));
    // The entry is looked up in the menu that the pane really holds; a null result would mean that
    // the text names a command the user cannot find.
    const MenuEntry* again = view.presenter().state().moreEntry(QStringLiteral("processAgain"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->title, QStringLiteral("Process Again"));

    // The tab itself says it.
    view.setSection(EpisodeDetailView::Section::transcript);
    const Tallyloom::PlaybackTranscriptView* transcript = view.transcriptView();
    ASSERT_NE(transcript, nullptr);
    EXPECT_EQ(transcript->noTranscript()->title(), QStringLiteral("No Transcript"));
    // This is the text of the table's last row, with the original deleted and the language Other,
    // so adding a row after it would change what is expected here.
    EXPECT_EQ(transcript->noTranscript()->description(), deleted + u' ' + other);
}

// Tries the same action twice, first refused and then confirmed.
TEST_F(EpisodePaneTest, DeleteEpisodeAsksAndRemovesTheFolder)
{
    Episode* episode = audioEpisode();
    episode->setTitle(QStringLiteral("Night Talk"));
    // Path and id are taken now because the episode must not be touched once it is deleted.
    const QString folder = episodeFolder(*episode);
    const QUuid id = episode->id();
    EpisodeDetailView& view = makePane(episode);

    view.toolbarAction(QStringLiteral("delete"))->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], (QStringList{u"Delete this episode?"_s,
                                     u"“Night Talk” and its media files will be removed. This cannot be undone."_s,
                                     u"Delete Episode"_s}));
    // The refused question leaves the episode in the model.
    EXPECT_TRUE(controller->context().object<Episode>(id));

    confirmAnswer = true;
    view.toolbarAction(QStringLiteral("delete"))->trigger();
    // Looks for the episode by id, as the old pointer is no longer valid.
    EXPECT_FALSE(controller->context().object<Episode>(id));
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(EpisodePaneTest, ToolbarActsOnTheShownEpisode)
{
    Episode* episode = audioEpisode();
    preferences.setAutoDeletePolicy(AutoDeletePolicy::age);
    preferences.setAutoDeleteRetentionDays(5);
    // Auto-delete starts off, so that enabling it below has something to change and has to set the
    // date itself.
    episode->setAutoDeleteEnabled(false);
    EpisodeDetailView& view = makePane(episode);

    view.toolbarAction(QStringLiteral("toggleRSS"))->trigger();
    EXPECT_TRUE(episode->isHiddenFromRSS());
    // The action's text offers the opposite of the new state, and it must follow without a refresh
    // by hand.
    EXPECT_EQ(view.toolbarAction(QStringLiteral("toggleRSS"))->text(), QStringLiteral("Show in RSS"));
    ASSERT_TRUE(view.toolbarAction(QStringLiteral("edit"))->isEnabled());
    view.toolbarAction(QStringLiteral("edit"))->trigger();
    EXPECT_EQ(controller->editingEpisode(), episode);

    view.presenter().trigger(QStringLiteral("enableAutoDelete"));
    EXPECT_TRUE(episode->autoDeleteEnabled());
    // The clock stands still between action and check, so the date can be compared exactly: now
    // plus the 5 days of retention.
    EXPECT_EQ(episode->expiresAt(), clock.now().addDays(5));
    // The episode is also hidden from RSS by now, and the expiry badge still comes first.
    EXPECT_EQ(view.presenter().state().badges.first().text, QStringLiteral("Expires in 5 days"));
    view.presenter().trigger(QStringLiteral("keepForever"));
    EXPECT_FALSE(episode->autoDeleteEnabled());
    // Keeping the episode forever also clears its date, so no stale expiry remains for a later
    // policy to act on.
    EXPECT_FALSE(episode->expiresAt());

    // A feed without episodes leaves nothing to show.
    controller->setSelectedEpisodeIDs({});
    controller->setSelectedFeedID(addFeed(QStringLiteral("Empty"))->id());
    // With no episode to act on, the toolbar's delete action is hidden and not merely disabled.
    EXPECT_TRUE(view.showsPlaceholder());
    EXPECT_FALSE(view.toolbarAction(QStringLiteral("delete"))->isVisible());
}

TEST_F(EpisodePaneTest, ExtractAudioTrackIsDisabledWhileItRuns)
{
    Episode* episode = addEpisode(feed, QStringLiteral("Clip"));
    episode->setAudioFileName(std::nullopt);
    episode->setVideoFileName(QStringLiteral("clip.mp4"));
    // A real clip is needed here, since its audio track is actually extracted.
    ASSERT_TRUE(QFile::copy(Clip::clipMp4(), QDir(episodeFolder(*episode)).filePath(QStringLiteral("clip.mp4"))));
    EpisodeDetailView& view = makePane(episode);
    ASSERT_TRUE(view.presenter().state().moreEntry(QStringLiteral("extractAudio"))->enabled);

    view.presenter().trigger(QStringLiteral("extractAudio"));
    // Read straight after the trigger with no events between, so the trigger itself must have
    // disabled the entry.
    const MenuEntry* running = view.presenter().state().moreEntry(QStringLiteral("extractAudio"));
    ASSERT_NE(running, nullptr);
    EXPECT_FALSE(running->enabled);
    // The menu's actions carry the entry's id as their object name, which is how the real action
    // is found and compared with the state.
    EXPECT_FALSE(view.moreMenu()->findChild<QAction*>(QStringLiteral("extractAudio"))->isEnabled());

    ASSERT_TRUE(TestSupport::spinUntil([&] { return episode->audioFileName().has_value(); }));
    // The file name can be set before the pane has followed, hence a second wait. Its result is
    // not used, because the next check reports a failure.
    TestSupport::spinUntil([&] { return !view.presenter().state().moreEntry(QStringLiteral("extractAudio")); });
    EXPECT_EQ(view.presenter().state().moreEntry(QStringLiteral("extractAudio")), nullptr);
    // With audio and video both present, the track deletions stand at the end of the menu.
    EXPECT_EQ(view.presenter().state().moreIDs().last(), QStringLiteral("deleteVideoTrack"));
}

// Needs no fixture: the wrapper works on a media player alone. The address must be absent before
// the first load and again after unload, so that having none always means that nothing is loaded.
TEST(SharedPlayer, TellsTheControllerWhatTheOneMediaPlayerHolds)
{
    Brindle::MediaPlayer player(std::make_unique<Brindle::FakePlatformPlayer>());
    SharedPlayer shared(player);
    EXPECT_FALSE(shared.currentURL());
    const QUrl url = QUrl::fromLocalFile(ProcessingFixture::toneMp3(3));
    shared.load(url, QStringLiteral("Talk"), false, 0);
    EXPECT_EQ(shared.currentURL(), url);
    EXPECT_EQ(player.title(), QStringLiteral("Talk"));
    shared.unload();
    EXPECT_FALSE(shared.currentURL());
}

} // namespace

// The video's window has the screen's size from the moment it enters full screen, and keeps it
// when the first frame arrives after the switch: a frame is never drawn at the pane's size.
TEST_F(EpisodePaneTest, FullScreenVideoHasTheScreensSizeFromItsEntryOnAndAfterItsFirstFrame)
{
    // Must outlive the player block, which only points to it.
    Brindle::MediaPlayer media(std::make_unique<Brindle::FakePlatformPlayer>());
    const std::unique_ptr<EpisodePlayer> shown = shownPlayer(media);
    EpisodePlayer& player = *shown;
    EpisodePaneState video;
    video.hasVideo = true;
    player.showEpisode(video);
    QCoreApplication::processEvents();
    QVideoWidget& widget = *player.videoWidget();
    // Where the frames are drawn: the video window inside the widget.
    const auto drawnSize = [&] {
        QSize size;
        // Looks for a visible window whose parent is the window that now holds the widget. That
        // holder changes with full screen, so it is asked for on each call. If there is no such
        // window, the size stays invalid and the comparison fails.
        for (QWindow* window : QGuiApplication::allWindows()) {
            if (window->parent() == widget.window()->windowHandle() && window->isVisible()) {
                size = window->size();
            }
        }
        return size;
    };
    // In the pane the frames already fill the widget; without this the checks below could not be
    // trusted to look at the right window.
    ASSERT_EQ(drawnSize(), widget.size());
    // The second round shows that nothing from the first entry and exit is left over.
    for (int entry = 0; entry < 2; ++entry) {
        SCOPED_TRACE(entry);
        player.fullScreenButton()->click();
        ASSERT_TRUE(player.isVideoFullScreen());
        const QSize screen = widget.screen()->geometry().size();
        // Checked before any events are processed: the size must be right when the click returns,
        // not after a later layout.
        EXPECT_EQ(widget.size(), screen);
        EXPECT_EQ(drawnSize(), screen);
        // The frame is 64 × 48, far smaller than a screen, so a window that took its size from the
        // frame would be noticed.
        widget.videoSink()->setVideoFrame(
            QVideoFrame(QVideoFrameFormat(QSize(64, 48), QVideoFrameFormat::Format_RGBA8888)));
        QCoreApplication::processEvents();
        EXPECT_EQ(widget.size(), screen);
        EXPECT_EQ(drawnSize(), screen);
        QTest::keyClick(&widget, Qt::Key_Escape);
        ASSERT_FALSE(player.isVideoFullScreen());
        // Lets the widget settle back into the pane before the next entry starts from there.
        QCoreApplication::processEvents();
    }
}
