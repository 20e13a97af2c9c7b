/*
 * Checks the models behind the episode and feed editors: the values they open with, and what a
 * commit then does to stored objects, media files, the feed document and the hosting service. A
 * typical test makes the controller, stores a feed or episode, builds a model on the same context,
 * changes fields through setters and passes the controller to commit, then reads the result from
 * the stored object. Work that ends after commit returns has to be awaited: loaded() for the
 * description, finishWrites() before the feed document is read, spinUntil() for artwork, uploads
 * and processing. The link and number rules are plain static functions, so their tables run
 * without the fixture.
 */
#include "EditorFixture.h"

#include "Wavelore/Views/Editors/EpisodeEditorViewModel.h"
#include "Wavelore/Views/Editors/FeedEditorViewModel.h"

#include <QImageReader>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <limits>

using namespace Wavelore;
using EditorFixture::EditorTest;

namespace {

// Days are counted from 1 November 2023, 09:30 UTC, so day(-3) is 29 October and day(40) is 11
// December, both at 09:30. UTC keeps the time of day fixed across daylight saving changes, which
// lets tests compare the results exactly.
QDateTime day(int offset)
{
    return QDateTime(QDate(2023, 11, 1), QTime(9, 30), Qt::UTC).addDays(offset);
}

} // namespace

// Opens one model on an episode with podcast metadata and one on a local episode without it. The
// two must differ in how the description is read and in which group of fields the editor shows.
TEST_F(EditorTest, TheEpisodeModelStartsFromTheEpisodeAndItsPodcastItem)
{
    makeEditorController();
    PodcastFeed* feed = makeFeed();
    // The podcast episode gets no language of its own, so the German seen later can come from
    // nowhere but the feed. The local episode is set to French to show that its own value wins.
    feed->setLanguage(FeedLanguage::german);
    Episode* podcast = podcastEpisode(feed);
    podcast->setIsHiddenFromRSS(true);
    podcast->setAutoDeleteEnabled(false);
    Episode* local = addEpisode(feed, QStringLiteral("Local"), 3);
    local->setLanguage(FeedLanguage::french);
    local->setEpisodeDescription(QStringLiteral("Plain <b>text</b>"));
    local->setYoutubeURL(QStringLiteral("dQw4w9WgXcQ"));

    EpisodeEditorViewModel fromItem(context(), *podcast);
    // The description is read on the pool, so its document can be compared only after loaded() has
    // run the event loop until the model reports it ready.
    loaded(fromItem);
    EXPECT_EQ(fromItem.title(), QStringLiteral("Item"));
    EXPECT_EQ(fromItem.publishedAt(), podcast->publishedAt());
    EXPECT_FALSE(fromItem.isIncludedInRSS());
    EXPECT_FALSE(fromItem.autoDeleteEnabled());
    EXPECT_EQ(fromItem.language(), FeedLanguage::german) << "an episode without its own language follows its feed";
    EXPECT_EQ(fromItem.youtubeURL(), QString());
    EXPECT_EQ(fromItem.episodeDescription().toPlainText(), QStringLiteral("Hello bold world"));
    // QTextDocument writes bold as a font-weight style and not as a b tag, so the style name is
    // what shows that the bold survived the import.
    EXPECT_TRUE(fromItem.episodeDescription().toHtml().contains(QStringLiteral("font-weight")))
        << "the stored HTML is imported as styled text";
    // Filling the document while loading must not count as an edit, or a commit without changes
    // would rewrite the stored HTML.
    EXPECT_FALSE(fromItem.descriptionChanged());
    EXPECT_EQ(fromItem.rssTitle(), QStringLiteral("Clean"));
    EXPECT_EQ(fromItem.rssAuthor(), QStringLiteral("Ann"));
    EXPECT_EQ(fromItem.rssLink(), QStringLiteral("https://example.org/item"));
    EXPECT_EQ(fromItem.rssSubtitle(), QStringLiteral("Sub"));
    EXPECT_EQ(fromItem.rssSeason(), QStringLiteral("12"));
    // A stored -1 is an ordinary number here and is shown as text. It does not mean that the
    // number is unset.
    EXPECT_EQ(fromItem.rssEpisode(), QStringLiteral("-1"));
    EXPECT_TRUE(fromItem.showsPodcastFields());
    EXPECT_FALSE(fromItem.showsYouTubeLink());

    EpisodeEditorViewModel fromFile(context(), *local);
    loaded(fromFile);
    EXPECT_TRUE(fromFile.isIncludedInRSS());
    EXPECT_EQ(fromFile.language(), FeedLanguage::french);
    EXPECT_EQ(fromFile.youtubeURL(), QStringLiteral("dQw4w9WgXcQ"));
    EXPECT_EQ(fromFile.episodeDescription().toPlainText(), QStringLiteral("Plain <b>text</b>"))
        << "a plain description is never read as HTML";
    // Without a podcast item these six texts are empty rather than holding placeholders or zeros.
    for (const QString& field : {fromFile.rssTitle(), fromFile.rssAuthor(), fromFile.rssLink(), fromFile.rssSubtitle(),
                                 fromFile.rssSeason(), fromFile.rssEpisode()}) {
        EXPECT_TRUE(field.isEmpty());
    }
    EXPECT_TRUE(fromFile.showsYouTubeLink());
    EXPECT_FALSE(fromFile.showsPodcastFields());
}

// Runs parseEpisodeNumber over a table. A row with no number expects an empty optional, which
// differs from zero. The accepted range is that of qint64, so 9223372036854775807 (2^63 - 1)
// parses and the next integer gives nothing instead of wrapping round.
TEST(EpisodeEditorNumbers, SeasonAndEpisodeTextsStoreOnlyWholeNumbersThatFit)
{
    const std::optional<qint64> none;
    const struct {
        QString text;
        std::optional<qint64> number;
    } cases[] = {
        {QStringLiteral(" 12 "), 12},
        {QStringLiteral("\t7\t"), 7},
        {QStringLiteral("+3"), 3},
        {QStringLiteral("-1"), -1},
        {QStringLiteral("007"), 7},
        {QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("-9223372036854775808"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("9223372036854775808"), none}, // 2^63
        {QStringLiteral("-9223372036854775809"), none},
        {QStringLiteral("12a"), none},
        {QStringLiteral("+"), none},
        {QStringLiteral("-"), none},
        {QString(), none},
        {QStringLiteral("   "), none},
        {QStringLiteral("12\n"), none}, // only spaces and tabs are trimmed
        {QStringLiteral("1 2"), none},
        {QStringLiteral("+-1"), none},
        {QStringLiteral("\u0661\u0662"), none}, // digits of another script
        {QStringLiteral("1e3"), none},
        {QStringLiteral("0x10"), none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EpisodeEditorViewModel::parseEpisodeNumber(c.text), c.number) << c.text.toStdString();
    }
}

// An empty or blank text is accepted because it means that the episode has no link. Otherwise the
// text must be an 11-character ID or an http or https link to a video on a known host. The table
// also covers an ID of the right length with a slash in it, and a host that merely begins with the
// YouTube name.
TEST(EpisodeEditorLink, OnlyAVideoLinkOrAVideoIDCanBeStored)
{
    const struct {
        QString text;
        bool accepted;
    } cases[] = {
        {QString(), true},
        {QStringLiteral("   "), true},
        {QStringLiteral("dQw4w9WgXcQ"), true},
        {QStringLiteral(" dQw4w9WgXcQ "), true},
        {QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), true},
        {QStringLiteral("http://youtu.be/dQw4w9WgXcQ"), true},
        {QStringLiteral("https://m.youtube.com/shorts/dQw4w9WgXcQ"), true},
        {QStringLiteral("dQw4w9WgXc"), false},   // ten characters
        {QStringLiteral("dQw4w9WgXcQQ"), false}, // twelve
        {QStringLiteral("dQw4w9WgX/Q"), false},
        {QStringLiteral("ftp://www.youtube.com/watch?v=dQw4w9WgXcQ"), false},
        {QStringLiteral("https://example.com/watch?v=dQw4w9WgXcQ"), false},
        {QStringLiteral("https://www.youtube.com.example.com/watch?v=dQw4w9WgXcQ"), false},
        {QStringLiteral("https://www.youtube.com/@channel"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("file:///etc/passwd"), false},
    };
    for (const auto& c : cases) {
        // linkProblem returns the message to show, or nothing when the text may be stored, so the
        // check for acceptance is inverted.
        const std::optional<QString> problem = EpisodeEditorViewModel::linkProblem(c.text);
        EXPECT_EQ(!problem.has_value(), c.accepted) << c.text.toStdString();
        if (problem) {
            EXPECT_EQ(*problem, QStringLiteral("Enter a link to a YouTube video or its 11-character video ID."));
        }
    }
}

// A commit without edits still counts as a save: it updates both timestamps and writes the feed
// document. It must not convert the description, rename media or schedule a release.
TEST_F(EditorTest, SavingWithoutChangesTouchesSavesAndRewritesButConvertsAndRenamesNothing)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* episode = podcastEpisode(feed);
    putFile(*episode, QStringLiteral("audio.mp3"));
    // Taken as a copy before the commit, so that the later comparison is with the old text and not
    // with whatever the item holds by then.
    const QString storedHTML = *episode->rssMetadata()->htmlDescription();
    // Moves time on after the setup, so that timestamps equal to the current time can only come
    // from the commit.
    clock.advance(std::chrono::hours(5));

    // The description is deliberately not loaded here. The commit therefore runs on a model that
    // has not read it, and the stored text and HTML must come through unchanged.
    EpisodeEditorViewModel model(context(), *episode);
    ASSERT_TRUE(model.commit(app));
    finishWrites();

    // The title is "Item" and the file is "audio.mp3". The mismatch alone must not cause a rename;
    // that takes a changed title.
    EXPECT_EQ(episode->audioFileName(), QStringLiteral("audio.mp3"));
    EXPECT_EQ(filesIn(folderOf(*episode)).count(QStringLiteral("audio.mp3")), 1u);
    EXPECT_EQ(episode->rssMetadata()->htmlDescription(), storedHTML);
    EXPECT_EQ(episode->episodeDescription(), QStringLiteral("Hello bold world"));
    EXPECT_EQ(episode->rssMetadata()->itunesSeasonNumber(), 12);
    EXPECT_EQ(episode->rssMetadata()->itunesEpisodeNumber(), -1);
    EXPECT_EQ(episode->updatedAt(), clock.now());
    EXPECT_EQ(feed->updatedAt(), clock.now());
    EXPECT_FALSE(context().hasChanges());
    EXPECT_TRUE(QFileInfo::exists(libraryPath(feed->feedFileName())));
    EXPECT_EQ(releaseSchedules, 0);
}

// Each field has its own rule. The title keeps its spaces, podcast texts are trimmed and become
// unset when blank, numbers are parsed or cleared, and a language equal to the feed's is stored as
// none.
TEST_F(EditorTest, TheCommitWritesTitleLanguageDateAndPodcastFieldsByTheirRules)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed();
    feed->setLanguage(FeedLanguage::german);
    Episode* episode = podcastEpisode(feed);
    episode->setLanguage(FeedLanguage::french);
    putFile(*episode, QStringLiteral("audio.mp3"));

    EpisodeEditorViewModel model(context(), *episode);
    // The outer spaces stay in the title but are dropped from the file name, so "  Spaced Out  "
    // gives "Spaced Out.mp3".
    model.setTitle(QStringLiteral("  Spaced Out  "));
    // The episode starts with French of its own. Choosing the feed's German clears that value, so
    // a later change of the feed's language reaches the episode again.
    model.setLanguage(FeedLanguage::german);
    model.setPublishedAt(day(-3));
    model.setRssTitle(QStringLiteral("  "));
    // Text fields lose line breaks as well as spaces at the ends, unlike the number fields, where
    // a trailing line break makes the text invalid.
    model.setRssAuthor(QStringLiteral("  Bea \n"));
    // The stored season is 12. Text that does not parse removes it and does not fall back to the
    // old value or to the leading digits.
    model.setRssSeason(QStringLiteral("12a"));
    model.setRssEpisode(QStringLiteral(" +4 "));
    model.setRssLink(QString());
    ASSERT_TRUE(model.commit(app));

    EXPECT_EQ(episode->title(), QStringLiteral("  Spaced Out  ")) << "the title is stored as typed";
    EXPECT_EQ(episode->audioFileName(), QStringLiteral("Spaced Out.mp3"));
    EXPECT_EQ(filesIn(folderOf(*episode)).count(QStringLiteral("Spaced Out.mp3")), 1u);
    EXPECT_EQ(episode->language(), std::nullopt) << "the feed's own language is followed again";
    EXPECT_EQ(episode->publishedAt(), day(-3));
    const RSSItemMetadata& item = *episode->rssMetadata();
    EXPECT_EQ(item.itunesTitle(), std::nullopt);
    EXPECT_EQ(item.author(), QStringLiteral("Bea"));
    EXPECT_EQ(item.itunesSeasonNumber(), std::nullopt) << "a text that is no number clears the stored one";
    EXPECT_EQ(item.itunesEpisodeNumber(), 4);
    EXPECT_EQ(item.link(), std::nullopt);
    // The subtitle was not edited, so it keeps its value while its neighbours change.
    EXPECT_EQ(item.itunesSubtitle(), QStringLiteral("Sub"));

    // An episode without a feed always keeps the chosen language.
    Episode* orphan = addEpisode(nullptr, QStringLiteral("Orphan"));
    EpisodeEditorViewModel orphanModel(context(), *orphan);
    orphanModel.setLanguage(FeedLanguage::english);
    ASSERT_TRUE(orphanModel.commit(app));
    EXPECT_EQ(orphan->language(), FeedLanguage::english);
}

// Runs three edits through the rich text document: adding to a styled description, emptying it,
// and replacing a plain one. An episode with a podcast item must have its plain text and its HTML
// changed together.
TEST_F(EditorTest, EditedDescriptionsReplaceThePlainTextAndTheItemsHTML)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* item = podcastEpisode(feed);
    Episode* local = addEpisode(feed, QStringLiteral("Local"));
    local->setEpisodeDescription(QStringLiteral("old"));

    EpisodeEditorViewModel edited(context(), *item);
    // The cursor works on the model's own document, so the insertion is seen as an edit in the way
    // typing would be.
    QTextCursor cursor(&loaded(edited).episodeDescription());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" & more"));
    EXPECT_TRUE(edited.descriptionChanged());
    ASSERT_TRUE(edited.commit(app));
    EXPECT_EQ(item->episodeDescription(), QStringLiteral("Hello bold world & more"));
    const QString html = item->rssMetadata()->htmlDescription().value_or(QString());
    // The stored HTML uses plain b tags and escapes the ampersand, so " & more" becomes " &amp;
    // more". It is a fragment: the body wrapper that QTextDocument adds in toHtml must not reach
    // the feed.
    EXPECT_TRUE(html.contains(QStringLiteral("<b>bold</b>")) && html.contains(QStringLiteral("&amp; more")))
        << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<body"), Qt::CaseInsensitive));

    // A new model is built on the same episode, so it starts from the HTML that the previous
    // commit stored.
    EpisodeEditorViewModel emptied(context(), *item);
    // Emptied as the editor empties it: everything selected and deleted.
    QTextCursor everything(&loaded(emptied).episodeDescription());
    everything.select(QTextCursor::Document);
    everything.removeSelectedText();
    ASSERT_TRUE(emptied.commit(app));
    EXPECT_EQ(item->episodeDescription(), QString());
    // Clearing the editor unsets the HTML instead of storing the markup of an empty document.
    EXPECT_EQ(item->rssMetadata()->htmlDescription(), std::nullopt);

    EpisodeEditorViewModel plain(context(), *local);
    loaded(plain).episodeDescription().setPlainText(QStringLiteral("new"));
    ASSERT_TRUE(plain.commit(app));
    EXPECT_EQ(local->episodeDescription(), QStringLiteral("new"));
    // Saving a plain description must not create a podcast item for a local episode.
    EXPECT_EQ(local->rssMetadata(), nullptr);
}

// The expiry after a commit depends on the policy, on the switch and on whether an expiry is
// already stored. Only the age policy with the switch on leaves one in place or starts one.
TEST_F(EditorTest, AutoDeleteKeepsAnExpiryStartsOneOrClearsItByPolicy)
{
    const std::optional<QDateTime> none;
    const QDateTime kept = day(40);
    const struct {
        const char* name;
        AutoDeletePolicy policy;
        std::optional<QDateTime> stored;
        bool enabled;
        std::optional<QDateTime> expected; // relative days from now when not `kept`
    } cases[] = {
        {"on under age keeps an expiry", AutoDeletePolicy::age, kept, true, kept},
        {"on under age without one starts the period", AutoDeletePolicy::age, none, true,
         QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC).addSecs(30 * 24 * 3600)},
        {"off clears it", AutoDeletePolicy::age, kept, false, none},
        {"the count rule clears it", AutoDeletePolicy::count, kept, true, none},
    };
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed();
    for (const auto& c : cases) {
        preferences.setAutoDeletePolicy(c.policy);
        Episode* episode = addEpisode(feed, QString::fromUtf8(c.name));
        // Starts from the opposite switch state, so that the commit has a real change to apply in
        // each row and a matching value afterwards proves that it was written.
        episode->setAutoDeleteEnabled(!c.enabled);
        episode->setExpiresAt(c.stored);
        EpisodeEditorViewModel model(context(), *episode);
        model.setAutoDeleteEnabled(c.enabled);
        ASSERT_TRUE(model.commit(app));
        EXPECT_EQ(episode->autoDeleteEnabled(), c.enabled) << c.name;
        EXPECT_EQ(episode->expiresAt(), c.expected) << c.name;
    }
}

// Calls the controller directly, with the last argument asking for a restart. The expiry already
// stored is replaced, whereas an ordinary commit under the age policy keeps it.
TEST_F(EditorTest, ResetTimerStartsAFreshPeriodAtOnce)
{
    AppController& app = makeEditorController();
    Episode* episode = addEpisode(makeFeed(), QStringLiteral("E"));
    episode->setAutoDeleteEnabled(false);
    episode->setExpiresAt(day(2));
    preferences.setAutoDeleteRetentionDays(0); // hand-edited: still at least a day
    app.setAutoDelete(*episode, true, true);
    EXPECT_TRUE(episode->autoDeleteEnabled());
    // A retention of 0 days is raised to 1, so the new expiry is 86,400 seconds from now and the
    // episode is not due at once.
    EXPECT_EQ(episode->expiresAt(), clock.now().addSecs(24 * 3600));
    EXPECT_EQ(episode->updatedAt(), clock.now());
    // The call saves by itself; the test never saves after it.
    EXPECT_FALSE(context().hasChanges());
}

// When inclusion is the only change, the commit must still update the timestamp, save, and
// schedule releases anew. The counter from the fixture shows one scheduling for each real change.
TEST_F(EditorTest, ChangingOnlyTheFeedInclusionHidesThroughTheReleaseOperation)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* episode = addEpisode(feed, QStringLiteral("Shown"));
    Episode* waiting = addEpisode(feed, QStringLiteral("Waiting"), 1);
    waiting->setIsHiddenFromRSS(true);
    waiting->setRssReleaseAt(day(3));
    // Saves the setup first, so that the later check for unsaved changes speaks only about the
    // commits.
    context().save();
    clock.advance(std::chrono::hours(1));

    EpisodeEditorViewModel hide(context(), *episode);
    hide.setIncludedInRSS(false);
    ASSERT_TRUE(hide.commit(app));
    EXPECT_TRUE(episode->isHiddenFromRSS());
    EXPECT_EQ(episode->updatedAt(), clock.now());
    EXPECT_EQ(releaseSchedules, 1);

    EpisodeEditorViewModel show(context(), *waiting);
    show.setIncludedInRSS(true);
    ASSERT_TRUE(show.commit(app));
    EXPECT_FALSE(waiting->isHiddenFromRSS());
    EXPECT_EQ(waiting->rssReleaseAt(), std::nullopt) << "a shown episode waits for no release";
    EXPECT_EQ(releaseSchedules, 2);
    EXPECT_FALSE(context().hasChanges());

    // The first commit has already hidden this episode. Repeating the request must leave the
    // counter at 2, so that calls without effect do not reschedule.
    app.setHiddenFromRSS({episode}, true); // already hidden: nothing happens
    EXPECT_EQ(releaseSchedules, 2);
}

// A title may contain path characters, but the file name made from it must stay a single name
// inside the episode's folder. Entries of the feed folder and of the library root are listed
// before and after to catch files that end up elsewhere.
TEST_F(EditorTest, RenamingToATitleWithSlashesAndDotsRenamesOnlyInsideTheEpisodeFolder)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* episode = addEpisode(feed, QStringLiteral("Old"));
    episode->setAudioFileName(QStringLiteral("Old.mp3"));
    episode->setVideoFileName(QStringLiteral("Old.mp4"));
    putFile(*episode, QStringLiteral("Old.mp3"));
    putFile(*episode, QStringLiteral("Old.mp4"));
    const QString feedFolder = QFileInfo(folderOf(*episode)).absolutePath();
    const QStringList feedEntriesBefore = QDir(feedFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QStringList rootBefore = QDir(library.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // The same episode is used for the three titles, so each rename starts from the names that the
    // previous one left.
    for (const QString& title : {QStringLiteral("A/../x"), QStringLiteral(".."), QStringLiteral("../../etc/x")}) {
        EpisodeEditorViewModel model(context(), *episode);
        model.setTitle(title);
        ASSERT_TRUE(model.commit(app));
        EXPECT_EQ(episode->title(), title);
        for (const std::optional<QString>& name : {episode->audioFileName(), episode->videoFileName()}) {
            ASSERT_TRUE(name);
            EXPECT_FALSE(name->contains(u'/')) << name->toStdString();
            EXPECT_NE(*name, QStringLiteral(".."));
            EXPECT_TRUE(QFileInfo::exists(pathIn(*episode, *name))) << name->toStdString();
        }
        // Exactly the audio and the video file remain: the old names are gone and neither file has
        // overwritten the other.
        EXPECT_EQ(filesIn(folderOf(*episode)).size(), 2u) << title.toStdString();
    }
    // Removing the slashes from "../../etc/x" leaves "....etcx", and the extension of the old file
    // is added to it.
    EXPECT_EQ(episode->audioFileName(), QStringLiteral("....etcx.mp3"));
    EXPECT_EQ(QDir(feedFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), feedEntriesBefore);
    QStringList rootAfter = QDir(library.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The commits write the feed document into the library root, so it is taken out before the
    // comparison. Other new entries there would be an error.
    rootAfter.removeAll(feed->feedFileName());
    EXPECT_EQ(rootAfter, rootBefore);
}

// Reads the written document back with an independent parser, so that escaping and element names
// are judged by what a podcast reader would see. The title contains markup characters on purpose.
TEST_F(EditorTest, FeedparserReadsTheNewTitleAndSeason)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* episode = podcastEpisode(feed);
    EpisodeEditorViewModel model(context(), *episode);
    model.setTitle(QStringLiteral("Renamed <& friends>"));
    model.setRssSeason(QStringLiteral(" 7 "));
    ASSERT_TRUE(model.commit(app));
    // The document is written after the commit returns, so the parser may start only when the
    // writes are finished.
    finishWrites();

    const QJsonArray entries = TestSupport::feedparserEntries(libraryPath(feed->feedFileName()));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0][QStringLiteral("title")].toString(), QStringLiteral("Renamed <& friends>"));
    EXPECT_EQ(entries[0][QStringLiteral("season")].toString(), QStringLiteral("7"));
}

// Adding a link to a local episode that has none starts processing once. Changing the link,
// removing it, or editing an episode that came from the site must not start it again.
TEST_F(EditorTest, TheFirstVideoLinkOfALocalEpisodeProcessesItOnce)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* local = addEpisode(feed, QStringLiteral("Local"));
    Episode* fromSite = addEpisode(feed, QStringLiteral("Video"), 1);
    fromSite->setSourceKindRaw(QStringLiteral("youtube"));
    fromSite->setSourceIdentifier(QStringLiteral("aaaaaaaaaaa"));

    EpisodeEditorViewModel first(context(), *local);
    first.setYoutubeURL(QStringLiteral(" https://www.youtube.com/watch?v=dQw4w9WgXcQ "));
    ASSERT_TRUE(first.commit(app));
    EXPECT_EQ(local->youtubeURL(), QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    // Processing starts some time after the commit. Waiting for it here keeps the later edits from
    // mixing with this first run.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return !processing.processed.isEmpty(); }));

    EpisodeEditorViewModel changed(context(), *local);
    changed.setYoutubeURL(QStringLiteral("bbbbbbbbbbb"));
    ASSERT_TRUE(changed.commit(app));
    EpisodeEditorViewModel removed(context(), *local);
    removed.setYoutubeURL(QStringLiteral("  "));
    ASSERT_TRUE(removed.commit(app));
    EXPECT_EQ(local->youtubeURL(), std::nullopt);
    EpisodeEditorViewModel site(context(), *fromSite);
    site.setTitle(QStringLiteral("Video 2"));
    ASSERT_TRUE(site.commit(app));
    // Something that must not happen cannot be awaited, so an unwanted second run is given 50 ms
    // to show itself before the list is compared.
    QTest::qWait(50);
    EXPECT_EQ(processing.processed, QList<QUuid>{local->id()});

    EpisodeEditorViewModel refused(context(), *local);
    refused.setYoutubeURL(QStringLiteral("https://example.com/v"));
    EXPECT_FALSE(refused.canSave());
    // Commit refuses the link by itself, so a caller that skips canSave still cannot store it.
    EXPECT_FALSE(refused.commit(app));
    EXPECT_EQ(local->youtubeURL(), std::nullopt);
}

// The episode is deleted while its editor is open. The model must notice this and refuse the
// commit instead of bringing the episode back under the new title.
TEST_F(EditorTest, ADeletedEpisodeIsNeverWritten)
{
    AppController& app = makeEditorController();
    Episode* episode = addEpisode(makeFeed(), QStringLiteral("Gone"));
    EpisodeEditorViewModel model(context(), *episode);
    model.setTitle(QStringLiteral("Back"));
    // The ID is copied before the deletion, because the episode pointer must not be used after it.
    const QUuid id = episode->id();
    app.deleteEpisodes({episode});
    EXPECT_EQ(model.episode(), nullptr);
    EXPECT_FALSE(model.commit(app));
    EXPECT_EQ(context().object<Episode>(id), nullptr);
}

// The last constructor argument is the hosting choice for a new feed. For an existing feed it is
// ignored in favour of the feed's own state, as the same value true shows in both halves.
TEST_F(EditorTest, TheFeedModelStartsWithDefaultsOrTheFeedsTrimmedValues)
{
    makeEditorController();
    const FeedEditorViewModel fresh(context(), nullptr, true);
    EXPECT_TRUE(fresh.isNewFeed());
    EXPECT_EQ(fresh.title(), QString());
    EXPECT_EQ(fresh.feedDescription(), QString());
    EXPECT_EQ(fresh.author(), QString());
    EXPECT_EQ(fresh.category(), QStringLiteral("Society & Culture"));
    EXPECT_EQ(fresh.type(), QStringLiteral("episodic"));
    EXPECT_EQ(fresh.language(), FeedLanguage::english);
    EXPECT_TRUE(fresh.isOnline());
    EXPECT_EQ(fresh.pendingArtworkPath(), std::nullopt);
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("New Feed"));
    EXPECT_EQ(fresh.confirmTitle(), QStringLiteral("Create"));
    EXPECT_EQ(FeedEditorViewModel::categories().size(), 19);

    PodcastFeed* feed = makeFeed(QStringLiteral("Existing"));
    // A category of nothing but white space counts as missing and gives the default, while the
    // type is trimmed to "serial" and then found in the list.
    feed->setItunesCategory(QStringLiteral("  \n"));
    feed->setItunesType(QStringLiteral("  serial "));
    feed->setAuthor(QStringLiteral("Me"));
    feed->setLanguage(FeedLanguage::japanese);
    const FeedEditorViewModel existing(context(), feed, true);
    EXPECT_EQ(existing.category(), QStringLiteral("Society & Culture"));
    EXPECT_EQ(existing.type(), QStringLiteral("serial"));
    EXPECT_EQ(existing.typeRow(), 1);
    EXPECT_EQ(existing.author(), QStringLiteral("Me"));
    EXPECT_EQ(existing.language(), FeedLanguage::japanese);
    EXPECT_FALSE(existing.isOnline()) << "an existing feed keeps its own hosting state";
    EXPECT_EQ(existing.windowTitle(), QStringLiteral("Edit Feed"));
    EXPECT_EQ(existing.confirmTitle(), QStringLiteral("Save"));
}

// Drives the file dialog through queued replies. A call without a queued reply acts as a cancel
// and must leave the earlier pick in place.
TEST_F(EditorTest, ChoosingArtworkAsksWithTheTitleAndACancelKeepsTheEarlierPick)
{
    AppController& app = makeEditorController();
    FeedEditorViewModel model(context(), nullptr, false);
    const QString png = pictureFile(QStringLiteral("art.png"), 300, 100, "PNG");
    fileDialogs.queueReply({png});
    model.chooseArtwork(app);
    ASSERT_EQ(fileDialogs.requests.size(), 1);
    EXPECT_EQ(fileDialogs.requests[0].title, QStringLiteral("Choose artwork for the feed"));
    EXPECT_EQ(fileDialogs.requests[0].acceptLabel, QStringLiteral("Choose"));
    EXPECT_EQ(model.pendingArtworkPath(), png);
    EXPECT_TRUE(TestSupport::spinUntil([&] { return !model.pendingArtworkPreview().isNull(); }))
        << "the preview is read on the pool and comes";
    EXPECT_LE(std::max(model.pendingArtworkPreview().width(), model.pendingArtworkPreview().height()), 384);

    model.setTitle(QStringLiteral(" Spaced "));
    model.chooseArtwork(app); // cancelled
    // The title goes into the prompt untrimmed, hence the two spaces before the name. Without a
    // title the prompt says "the feed" instead.
    EXPECT_EQ(fileDialogs.requests[1].title, QStringLiteral("Choose artwork for  Spaced "));
    EXPECT_EQ(model.pendingArtworkPath(), png);

    const QString broken = scratch.filePath(QStringLiteral("broken.png"));
    TestSupport::writeFile(broken, "not a picture");
    fileDialogs.queueReply({broken});
    model.chooseArtwork(app);
    EXPECT_EQ(model.pendingArtworkPath(), broken) << "an unreadable pick stays pending";
    // The earlier preview is dropped as soon as another file is picked, so the old picture is
    // never shown for the new path.
    EXPECT_TRUE(model.pendingArtworkPreview().isNull());

    // The panel offers only what this machine decodes.
    const QString filter = fileDialogs.requests[0].nameFilters.join(u' ');
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    EXPECT_TRUE(filter.contains(QStringLiteral("*.png")) && filter.contains(QStringLiteral("*.jpg")));
    // Support for HEIC depends on the installed Qt image plugins, so the filter is compared with
    // what the reader reports and not with a fixed answer.
    EXPECT_EQ(filter.contains(QStringLiteral("*.heic")), readable.contains("heic")) << filter.toStdString();
}

// Creates a feed through the model and follows its picture to the stored file. The feed also
// becomes the selected one, and fields left alone are stored with their defaults.
TEST_F(EditorTest, ANewFeedWithAPNGGetsASquareJPEGArtwork)
{
    AppController& app = makeEditorController();
    FeedEditorViewModel model(context(), nullptr, false);
    model.setTitle(QStringLiteral("Pictured"));
    model.setAuthor(QStringLiteral("  Author "));
    model.setType(QStringLiteral("serial"));
    model.setLanguage(FeedLanguage::korean);
    // The picture is 90 by 40. The square takes the longer side, so the stored artwork measures 90
    // by 90.
    model.setPendingArtwork(pictureFile(QStringLiteral("wide.png"), 90, 40, "PNG"));
    ASSERT_TRUE(model.commit(app));

    const std::vector<PodcastFeed*> feeds = context().fetch<PodcastFeed>();
    ASSERT_EQ(feeds.size(), 1u);
    PodcastFeed* feed = feeds.front();
    EXPECT_EQ(app.selectedFeedID(), feed->id());
    EXPECT_EQ(feed->title(), QStringLiteral("Pictured"));
    EXPECT_EQ(feed->author(), QStringLiteral("Author"));
    EXPECT_EQ(feed->itunesCategory(), QStringLiteral("Society & Culture"));
    EXPECT_EQ(feed->itunesType(), QStringLiteral("serial"));
    EXPECT_EQ(feed->language(), FeedLanguage::korean);
    // Commit returns before the artwork is converted and stored, so the file name appears on the
    // feed later.
    ASSERT_TRUE(TestSupport::spinUntil([&] { return feed->artworkFileName().has_value(); }));
    EXPECT_EQ(feed->artworkFileName(), QStringLiteral("artwork.jpg"));

    const QString artwork = app.feedArtworkURL(*feed)->toLocalFile();
    const TestSupport::ProcessResult probe = TestSupport::runProcess(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=codec_name,width,height"), QStringLiteral("-of"),
                                    QStringLiteral("csv=p=0"), artwork});
    // The name ffprobe gives to the JPEG codec is mjpeg, and csv=p=0 leaves out the section name,
    // so the line holds just codec, width and height.
    EXPECT_EQ(QString::fromUtf8(probe.standardOutput).trimmed(), QStringLiteral("mjpeg,90,90"));
    EXPECT_TRUE(service.requests().isEmpty()) << "a feed made offline is never uploaded";
}

TEST_F(EditorTest, EditingAFeedKeepsABlankTitleAndAnUnknownCategoryAndWritesBeforeTheArtwork)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed(QStringLiteral("Kept"));
    feed->setItunesCategory(QStringLiteral("Underwater Basket Weaving"));
    feed->setItunesType(QStringLiteral("bonus"));
    context().save();
    clock.advance(std::chrono::hours(2));

    FeedEditorViewModel model(context(), feed, false);
    // Row -1 means that the stored value is not in the list. The commit must then keep the
    // original text and not replace it with a default.
    EXPECT_EQ(model.categoryRow(), -1);
    EXPECT_EQ(model.typeRow(), -1);
    model.setTitle(QString());
    model.setFeedDescription(QStringLiteral("  described  "));
    EXPECT_FALSE(model.canConfirm()) << "the sheet never confirms a blank title";
    model.setTitle(QStringLiteral(" "));
    model.setPendingArtwork(pictureFile(QStringLiteral("tall.jpg"), 20, 50, "JPEG"));
    // The refused commit leaves the model usable: the same object succeeds once it has a title,
    // and the picture chosen before the refusal is still applied.
    EXPECT_FALSE(model.commit(app));
    model.setTitle(QStringLiteral(" New name "));
    ASSERT_TRUE(model.commit(app));

    EXPECT_EQ(feed->title(), QStringLiteral(" New name "));
    EXPECT_EQ(feed->feedDescription(), QStringLiteral("  described  "));
    EXPECT_EQ(feed->itunesCategory(), QStringLiteral("Underwater Basket Weaving"));
    EXPECT_EQ(feed->itunesType(), QStringLiteral("bonus"));
    // The feed's fields are saved by the time commit returns, without waiting for the artwork,
    // which is awaited separately below.
    EXPECT_EQ(feed->updatedAt(), clock.now());
    EXPECT_FALSE(context().hasChanges());
    ASSERT_TRUE(TestSupport::spinUntil([&] { return feed->artworkFileName().has_value(); }));
    EXPECT_TRUE(feed->hasCustomArtwork());
}

// Checks the order of hosting requests when one commit both edits a feed and takes it offline. An
// upload arriving after the removal would put the feed back online, so the DELETE has to be the
// last request.
TEST_F(EditorTest, SwitchingAFeedOfflineWithOtherEditsLeavesTheDeleteLast)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed(QStringLiteral("Public"));
    app.setFeedOnline(feed, true);
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.publishingFeedIDs().isEmpty(); }));
    // Requests from the first publication are counted here and skipped later, so the comparisons
    // cover only what the commit causes.
    const qsizetype before = service.requests().size();
    // Set only after the first publication has ended, because the handler uses the delay for the
    // next PUT and then resets it to 0.
    firstUploadDelayMs = 400; // the edit's upload is still on its way when the switch is made

    FeedEditorViewModel model(context(), feed, false);
    model.setTitle(QStringLiteral("Private now"));
    model.setPendingArtwork(pictureFile(QStringLiteral("cover.png"), 30, 30, "PNG"));
    model.setOnline(false);
    ASSERT_TRUE(model.commit(app));
    ASSERT_TRUE(TestSupport::spinUntil(
        [&] { return feed->artworkFileName().has_value() && app.publishingFeedIDs().isEmpty(); }));
    QTest::qWait(200); // nothing further arrives

    // The edit's upload may be joined by the picture's own when it is stored before the switch;
    // either way the removal comes last, and is sent only once the upload was answered.
    const QStringList methods = hostingMethods().mid(before);
    ASSERT_GE(methods.size(), 2);
    EXPECT_EQ(methods.last(), QStringLiteral("DELETE"));
    EXPECT_EQ(methods.count(QStringLiteral("PUT")), methods.size() - 1);
    // The handler records one arrival time per request, so both lists share their indexes and
    // arrivals[before] is the first request caused by the commit.
    ASSERT_EQ(arrivals.size(), service.requests().size());
    // The bound is 50 ms below the 400 ms delay, to allow for timer inaccuracy. A removal sent
    // without waiting would arrive far earlier.
    EXPECT_GE(arrivals.last() - arrivals[before], 350) << "the removal waited for the slow upload's answer";
    EXPECT_FALSE(feed->isOnline());
    EXPECT_EQ(app.onlineError(), std::nullopt);

    // And back on: published by the switch alone.
    FeedEditorViewModel again(context(), feed, false);
    again.setOnline(true);
    ASSERT_TRUE(again.commit(app));
    ASSERT_TRUE(TestSupport::spinUntil([&] { return app.publishingFeedIDs().isEmpty(); }));
    // Skips the first publication and the requests of the offline switch. What remains must be a
    // single PUT, since no other field was edited.
    EXPECT_EQ(hostingMethods().mid(before + methods.size()), QStringList{QStringLiteral("PUT")});
}

// A bare ID is trimmed and expanded when it is stored, so the episode and the feed document both
// hold a full link.
TEST_F(EditorTest, ABareVideoIDIsStoredAndPublishedAsItsWatchLink)
{
    AppController& app = makeEditorController();
    PodcastFeed* feed = makeFeed();
    Episode* local = addEpisode(feed, QStringLiteral("Local"));

    EpisodeEditorViewModel model(context(), *local);
    model.setYoutubeURL(QStringLiteral(" dQw4w9WgXcQ "));
    ASSERT_TRUE(model.commit(app));
    finishWrites();

    const QString watch = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    EXPECT_EQ(local->youtubeURL(), watch);
    const QString document = QString::fromUtf8(TestSupport::readFile(libraryPath(feed->feedFileName())));
    // This address contains no characters that XML has to escape, so it can be searched for in the
    // document exactly as stored.
    EXPECT_TRUE(document.contains(QStringLiteral("<link>") + watch + QStringLiteral("</link>"))) << document.toStdString();
}
