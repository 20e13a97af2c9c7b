/*
 * Exercises the object model and its SQLite store together: objects are inserted into a
 * ModelContext and saved to a file in a temporary folder, and the file is then opened again, or
 * read by a second connection or the sqlite3 program, to compare the disk with what memory held.
 * Older stores come from editing a new one with SQL or from a stored dump, damaged ones from
 * overwriting bytes. Crash tests start this same program again as a helper, steered by an
 * environment variable, and kill it. Many tests keep a container in an inner block so that it is
 * closed before the file is judged.
 */
#include "Wavelore/Models/LibraryStore.h"
#include "Wavelore/Models/ModelContainer.h"

#include "Platform/Paths.h"
#include "Platform/Store/Database.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Wavelore;

namespace {

// UTC keeps the expected dates the same whatever time zone the machine is set to.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

// A store file in a private folder.
struct StoreFolder {
    // The folder and all in it are deleted when this object goes. Declare it before the container
    // that uses it: locals are destroyed in reverse order, so the store is then closed before its
    // files disappear.
    QTemporaryDir folder;
    QString path() const { return folder.filePath(QStringLiteral("Wavelore.store")); }
};

// Runs fixed SQL on a store with Debian's sqlite3 program.
void runSqlite(const QString& path, const QString& sql)
{
    // The assertion ends just this helper, not the test that called it: the test is marked failed
    // and goes on with whatever the store then holds.
    const auto result = TestSupport::runProcess(QStringLiteral("sqlite3"), {path, sql});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
}

qint64 countRows(const QString& path, const char* table)
{
    // A table name cannot be bound as a parameter, so it is joined into the SQL; pass literals of
    // the test alone. The count comes from a second connection, which sees committed rows and
    // nothing of what a context still has pending.
    auto database = Platform::Store::Database::open(path, Platform::Store::Database::Mode::ReadOnly);
    return database.queryInteger((QByteArray("SELECT count(*) FROM ") + table).constData());
}

// Long notes stay in the store at the load, so damage among them is found only by the check of
// every page.
const QByteArray notesMark("notes-page-to-damage");

void makeStoreWithLongNotes(const QString& path)
{
    auto container = ModelContainer::open(path);
    Episode* episode = container->mainContext().insert(std::make_unique<Episode>());
    // The mark lies 100,000 characters into the text with as many after it, so the page it falls
    // on belongs to the middle of the notes and not to the small rows that a load reads.
    episode->setEpisodeDescription(QString(100 * 1000, QLatin1Char('n')) + QString::fromLatin1(notesMark) +
                                   QString(100 * 1000, QLatin1Char('n')));
    container->mainContext().save();
}

// Overwrites the 4096-byte page in which the first occurrence of the mark begins. The mark has to
// be in the main file already, so the store must be closed first; text still in the write-ahead
// log would not be found.
void damagePageHolding(const QString& path, const QByteArray& mark)
{
    QByteArray bytes = TestSupport::readFile(path);
    // Integer division turns an offset into a page index: a mark at byte 50,000 is on page 12,
    // which covers bytes 49,152 to 53,247. A missing mark gives -1, and -1 / 4096 is 0, so the
    // check below refuses both a mark that was not found and the first page, which holds the
    // file's header.
    const qsizetype page = bytes.indexOf(mark) / 4096;
    ASSERT_GT(page, 0);
    bytes.replace(page * 4096, 4096, QByteArray(4096, '\xA5'));
    TestSupport::writeFile(path, bytes);
}

// A feed with two episodes (the second with RSS metadata) and a subscription, inserted.
struct SmallLibrary {
    // Plain pointers to objects the context took over at insert. They must not be used after the
    // context is gone.
    PodcastFeed* feed;
    Episode* first;
    Episode* second;
    RSSItemMetadata* metadata;
    ChannelSubscription* subscription;

    // Links the objects but does not save them; a test that needs the rows on disk calls save
    // itself. The episodes are put into the feed in the order first, second, which later checks of
    // the feed's order rely on.
    explicit SmallLibrary(ModelContext& context)
    {
        feed = context.insert(std::make_unique<PodcastFeed>());
        feed->setTitle(QStringLiteral("Feed"));
        first = context.insert(std::make_unique<Episode>());
        first->setTitle(QStringLiteral("First"));
        first->setFeed(feed);
        second = context.insert(std::make_unique<Episode>());
        second->setTitle(QStringLiteral("Second"));
        second->setFeed(feed);
        metadata = context.insert(std::make_unique<RSSItemMetadata>());
        metadata->setGuid(QStringLiteral("guid-2"));
        second->setRssMetadata(metadata);
        subscription = context.insert(std::make_unique<ChannelSubscription>());
        subscription->setFeed(feed);
    }
};

} // namespace

TEST(ModelDefaults, NewObjectsCarryTheirDeclaredDefaults)
{
    // Taken before the feed is built, so that its creation date can be compared with a moment
    // known to be no later.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    PodcastFeed feed;
    EXPECT_TRUE(feed.title().isEmpty() && feed.feedDescription().isEmpty() && feed.slug().isEmpty());
    EXPECT_TRUE(feed.author().isEmpty() && feed.itunesCategory().isEmpty());
    EXPECT_EQ(feed.itunesType(), QStringLiteral("episodic"));
    EXPECT_EQ(feed.language(), FeedLanguage::english);
    EXPECT_EQ(feed.sortIndex(), 0);
    // An optional in a condition tells whether it is set, so one expression checks that no
    // optional is set and no flag is on. A zero or empty value inside an optional would count as
    // set and fail.
    EXPECT_FALSE(feed.artworkFileName() || feed.sourceArtworkURL() || feed.hasCustomArtwork() || feed.isOnline());
    EXPECT_TRUE(feed.episodes().empty() && feed.subscriptions().empty());
    EXPECT_GE(feed.createdAt(), before);
    EXPECT_FALSE(feed.id().isNull());
    // An object that was never inserted belongs to no context.
    EXPECT_EQ(feed.modelContext(), nullptr);

    Episode episode;
    EXPECT_EQ(episode.sourceKindRaw(), QStringLiteral("localFile"));
    EXPECT_TRUE(episode.title().isEmpty() && episode.episodeDescription().isEmpty());
    EXPECT_FALSE(episode.sourceURL() || episode.sourceIdentifier() || episode.youtubeURL() || episode.channelName());
    EXPECT_FALSE(episode.thumbnailFileName() || episode.audioFileName() || episode.videoFileName());
    EXPECT_EQ(episode.durationSeconds(), 0);
    EXPECT_EQ(episode.playbackPositionSeconds(), 0);
    EXPECT_EQ(episode.thumbnailAspectRatio(), 1.0);
    EXPECT_EQ(episode.audioByteLength(), 0);
    EXPECT_EQ(episode.videoByteLength(), 0);
    // Asserted, not just expected, because the next line reads the value. A new episode expires 30
    // days after its own creation date: 30 * 24 * 3600 = 2,592,000 seconds.
    ASSERT_TRUE(episode.expiresAt());
    EXPECT_EQ(episode.createdAt().secsTo(*episode.expiresAt()), 30 * 24 * 3600);
    EXPECT_TRUE(episode.autoDeleteEnabled());
    EXPECT_FALSE(episode.originalExpiresAt() || episode.originalRemoved() || episode.sponsorCheckedAt());
    EXPECT_FALSE(episode.isHiddenFromRSS() || episode.rssReleaseAt() || episode.language());
    EXPECT_FALSE(episode.hasOriginalChapters());
    EXPECT_EQ(episode.feed(), nullptr);
    EXPECT_EQ(episode.rssMetadata(), nullptr);

    ChannelSubscription subscription;
    EXPECT_EQ(subscription.sourceKindRaw(), QStringLiteral("youtube"));
    EXPECT_EQ(subscription.preferredFormatRaw(), QStringLiteral("audio"));
    EXPECT_FALSE(subscription.isEnabled());
    EXPECT_TRUE(subscription.channelURL().isEmpty() && subscription.channelName().isEmpty());
    EXPECT_FALSE(subscription.channelIdentifier() || subscription.lastSyncedAt() ||
                 subscription.baselineSourceIDsRaw());
    EXPECT_FALSE(subscription.rssDescription() || subscription.rssAuthor() || subscription.rssLink() ||
                 subscription.rssArtworkURL() || subscription.rssHasVideo() || subscription.itunesCollectionID());
    EXPECT_EQ(subscription.sourceKind(), SourceKind::youtube);
    EXPECT_EQ(subscription.preferredFormat(), ImportFormat::audio);

    RSSItemMetadata metadata;
    EXPECT_TRUE(metadata.guid().isEmpty());
    EXPECT_FALSE(metadata.itunesTitle() || metadata.itunesEpisodeNumber() || metadata.itunesSeasonNumber() ||
                 metadata.itunesEpisodeType() || metadata.itunesSubtitle() || metadata.author() || metadata.link() ||
                 metadata.htmlDescription() || metadata.episodeImageURL());
    // The texts derived from the season, episode number and type are absent too, not empty, when
    // the fields they come from are not set.
    EXPECT_FALSE(metadata.seasonEpisodeText() || metadata.episodeTypeText());
    EXPECT_NE(feed.id(), episode.id());
}

TEST(ModelContext, EveryWriteNotifiesAlsoWhenTheValueIsUnchanged)
{
    auto container = ModelContainer::inMemory();
    ModelContext& context = container->mainContext();
    PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
    context.save();
    // The spy starts after the save, so the insertion is not among the counted signals.
    QSignalSpy changes(&context, &ModelContext::modelChanged);
    feed->setTitle(QStringLiteral("Same"));
    feed->setTitle(QStringLiteral("Same"));
    // Two writes of the same text give two signals: the setter does not compare old and new
    // values. Code that listens to modelChanged therefore has to bear a signal with nothing new
    // behind it.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(context.hasChanges());
    QSignalSpy saves(&context, &ModelContext::didSave);
    context.save();
    // One save gives one didSave, and afterwards nothing is pending.
    EXPECT_EQ(saves.count(), 1);
    EXPECT_FALSE(context.hasChanges());
}

TEST(ModelContext, FetchFiltersAndSortsLiveObjects)
{
    auto container = ModelContainer::inMemory();
    ModelContext& context = container->mainContext();
    for (const char* title : {"b", "c", "a", "skip"}) {
        // insert takes the object over and returns a pointer to it, so the title can be set on the
        // live object in the same expression.
        context.insert(std::make_unique<PodcastFeed>())->setTitle(QString::fromLatin1(title));
    }
    // Nothing has been saved yet: the removed feed was never on disk, and a fetch must leave it
    // out all the same. Fetching works on the objects in memory, not on rows.
    context.remove(
        context.fetch<PodcastFeed>([](const PodcastFeed& f) { return f.title() == QStringLiteral("c"); })[0]);
    // The first function filters and the second orders. Of b, a and skip, the filter drops skip
    // and the order puts a before b, although b was inserted first.
    const auto feeds =
        context.fetch<PodcastFeed>([](const PodcastFeed& f) { return f.title() != QStringLiteral("skip"); },
                                   [](const PodcastFeed& a, const PodcastFeed& b) { return a.title() < b.title(); });
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[0]->title(), QStringLiteral("a"));
    EXPECT_EQ(feeds[1]->title(), QStringLiteral("b"));
    // Looking an object up by id gives the very same object as the fetch, not a copy.
    EXPECT_EQ(context.object<PodcastFeed>(feeds[0]->id()), feeds[0]);
    // Four were inserted and one removed; with no filter, skip counts as well.
    EXPECT_EQ(context.fetch<PodcastFeed>().size(), 3u);
}

TEST(ModelContext, DeletingAFeedCascadesInMemoryAndOnDisk)
{
    StoreFolder folder;
    QUuid feedId;
    {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        SmallLibrary library(context);
        // A second feed with no links to the first shows that the cascade stops at what the
        // removed feed owns.
        PodcastFeed* other = context.insert(std::make_unique<PodcastFeed>());
        context.save();
        feedId = library.feed->id();

        // The cascade runs in memory at once, before any save: the feed takes its episodes and
        // subscriptions, and the second episode takes its metadata.
        context.remove(library.feed);
        // Removed objects can still be asked whether they are deleted, so the pointers remain
        // usable at this point, between the removal and the save.
        for (PersistentModel* object : std::initializer_list<PersistentModel*>{
                 library.feed, library.first, library.second, library.metadata, library.subscription}) {
            EXPECT_TRUE(object->isDeleted());
        }
        EXPECT_FALSE(other->isDeleted());
        // A removed object can no longer be found by its id, even though its row is still on disk
        // until the save.
        EXPECT_EQ(context.object<Episode>(library.first->id()), nullptr);
        EXPECT_TRUE(context.fetch<Episode>().empty());
        EXPECT_TRUE(context.fetch<RSSItemMetadata>().empty());
        context.save();
    }
    // The container is closed by now, so these counts come from the file alone. The one feed left
    // is the unrelated one.
    for (const char* table : {"Episode", "ChannelSubscription", "RSSItemMetadata"}) {
        EXPECT_EQ(countRows(folder.path(), table), 0) << table;
    }
    EXPECT_EQ(countRows(folder.path(), "PodcastFeed"), 1);
    auto reopened = ModelContainer::open(folder.path());
    EXPECT_EQ(reopened->mainContext().object<PodcastFeed>(feedId), nullptr);
}

TEST(ModelContext, DeletingTheInverseSideDeletesNothingElse)
{
    StoreFolder folder;
    QUuid feedId;
    QUuid secondId;
    {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        SmallLibrary library(context);
        context.save();
        feedId = library.feed->id();
        secondId = library.second->id();

        // Each of these three objects is owned by another one. Removing it must take it out of its
        // owner's list or slot without touching the owner.
        context.remove(library.subscription);
        context.remove(library.metadata);
        context.remove(library.first);
        EXPECT_FALSE(library.feed->isDeleted() || library.second->isDeleted());
        // The owners' sides are updated at once: the subscription list is empty, the episode list
        // has just the second episode left, and that episode has no metadata.
        EXPECT_TRUE(library.feed->subscriptions().empty());
        EXPECT_EQ(library.feed->episodes(), std::vector<Episode*>{library.second});
        EXPECT_EQ(library.second->rssMetadata(), nullptr);
        context.save();
    }
    // The same picture has to come back from the file. A row still naming a removed object would
    // show up here as a wrong count or a link that should be gone.
    auto reopened = ModelContainer::open(folder.path());
    ModelContext& context = reopened->mainContext();
    PodcastFeed* feed = context.object<PodcastFeed>(feedId);
    ASSERT_NE(feed, nullptr);
    ASSERT_EQ(feed->episodes().size(), 1u);
    EXPECT_EQ(feed->episodes()[0]->id(), secondId);
    EXPECT_EQ(feed->episodes()[0]->rssMetadata(), nullptr);
    EXPECT_TRUE(feed->subscriptions().empty());
    EXPECT_EQ(countRows(folder.path(), "RSSItemMetadata"), 0);
}

TEST(ModelContext, DeletingAnEpisodeDeletesItsMetadataOnly)
{
    auto container = ModelContainer::inMemory();
    ModelContext& context = container->mainContext();
    SmallLibrary library(context);
    context.save();
    // Removing an episode goes down to its metadata but not up to its feed or sideways to the
    // other episode and the subscription.
    context.remove(library.second);
    EXPECT_TRUE(library.metadata->isDeleted());
    EXPECT_FALSE(library.feed->isDeleted() || library.first->isDeleted() || library.subscription->isDeleted());
    EXPECT_EQ(library.feed->episodes(), std::vector<Episode*>{library.first});
    context.save();
    EXPECT_TRUE(context.fetch<RSSItemMetadata>().empty());
}

TEST(LibraryStore, ReopenedStoreHoldsEveryFieldOnceAndInInsertionOrder)
{
    StoreFolder folder;
    QUuid feedId;
    std::vector<QUuid> episodeIds;
    {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
        feed->setTitle(QStringLiteral("Ünïcode ✓"));
        feed->setLanguage(FeedLanguage::german);
        feed->setArtworkFileName(QStringLiteral("artwork.jpg"));
        feed->setSortIndex(2.5);
        feed->setIsOnline(true);
        feed->setUpdatedAt(at(1'700'000'000));
        feedId = feed->id();
        // Inserted in an order that neither the ids nor the dates share.
        for (int i = 0; i < 5; ++i) {
            auto* episode = context.insert(std::make_unique<Episode>());
            episode->setTitle(QStringLiteral("Episode %1").arg(i));
            // The offsets are 0, -1000, 2000, -3000 and 4000 seconds, so ordering by date would
            // give 3, 1, 0, 2, 4. An order restored from the dates would then be seen as wrong.
            episode->setPublishedAt(at(1'600'000'000 + (i % 2 ? -i : i) * 1000));
            episode->setFeed(feed);
            episodeIds.push_back(episode->id());
        }
        // Still at index 2 here, since the episodes were added in order. It is the one given
        // unusual values for the comparison after the reopening.
        Episode* full = feed->episodes()[2];
        full->setSourceKindRaw(QStringLiteral("rss"));
        full->setChannelName(QString()); // set but empty differs from none
        full->setAudioFileName(QStringLiteral("audio.mp3"));
        // More than 32 bits can hold (4,294,967,295 at most), so a narrower integer anywhere
        // between the setter and the column would show.
        full->setAudioByteLength(5'000'000'000);
        full->setDurationSeconds(1234.5);
        full->setExpiresAt(std::nullopt);
        // The 123 milliseconds show that dates are not cut to whole seconds.
        full->setOriginalExpiresAt(QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, QTimeZone::utc()));
        full->setLanguage(FeedLanguage::japanese);
        auto* metadata = context.insert(std::make_unique<RSSItemMetadata>());
        // Zero and a negative number are values of their own; neither may be taken for a field
        // that was not set.
        metadata->setItunesSeasonNumber(0);
        metadata->setItunesEpisodeNumber(-3);
        metadata->setEpisode(full);
        auto* subscription = context.insert(std::make_unique<ChannelSubscription>());
        subscription->setItunesCollectionID(9'000'000'000);
        // The ids are given as b, a and stored as "a\nb": one per line and sorted, so the same set
        // yields the same text whatever order it was filled in.
        subscription->setBaselineSourceIDs({QStringLiteral("b"), QStringLiteral("a")});
        feed->addSubscription(subscription);
        context.save();
        // Moving an episode to the end after a save keeps its new place.
        Episode* moved = feed->episodes()[0];
        // Leaving the feed and entering it again puts the episode at the end of the list.
        moved->setFeed(nullptr);
        moved->setFeed(feed);
        // Moves the first expected id to the end as well: 0, 1, 2, 3, 4 becomes 1, 2, 3, 4, 0.
        std::rotate(episodeIds.begin(), episodeIds.begin() + 1, episodeIds.end());
        context.save();
    }
    auto container = ModelContainer::open(folder.path());
    ModelContext& context = container->mainContext();
    PodcastFeed* feed = context.object<PodcastFeed>(feedId);
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed->title(), QStringLiteral("Ünïcode ✓"));
    EXPECT_EQ(feed->language(), FeedLanguage::german);
    EXPECT_EQ(feed->artworkFileName(), QStringLiteral("artwork.jpg"));
    EXPECT_EQ(feed->sortIndex(), 2.5);
    EXPECT_TRUE(feed->isOnline());
    EXPECT_EQ(feed->updatedAt(), at(1'700'000'000));
    ASSERT_EQ(feed->episodes().size(), episodeIds.size());
    for (size_t i = 0; i < episodeIds.size(); ++i) {
        // Positions are compared one by one against the rotated ids, so both the order of
        // insertion and the later move must have been stored.
        EXPECT_EQ(feed->episodes()[i]->id(), episodeIds[i]);
        // One object per id: the identity map and the relationship agree.
        EXPECT_EQ(context.object<Episode>(episodeIds[i]), feed->episodes()[i]);
        EXPECT_EQ(feed->episodes()[i]->feed(), feed);
    }
    EXPECT_EQ(context.fetch<Episode>().size(), episodeIds.size());
    // After the rotation, index 1 holds the id of the episode that was at index 2.
    Episode* full = context.object<Episode>(episodeIds[1]);
    EXPECT_EQ(full->sourceKind(), SourceKind::rss);
    // The getter gives an optional, so this holds just when a text is set and that text is empty;
    // an unset name would not equal it.
    EXPECT_EQ(full->channelName(), QString());
    EXPECT_EQ(full->audioByteLength(), 5'000'000'000);
    EXPECT_EQ(full->durationSeconds(), 1234.5);
    EXPECT_FALSE(full->expiresAt());
    EXPECT_EQ(full->originalExpiresAt(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, QTimeZone::utc()));
    EXPECT_EQ(full->language(), FeedLanguage::japanese);
    ASSERT_NE(full->rssMetadata(), nullptr);
    // The metadata was linked from its own side with setEpisode; both ends of the link have to be
    // there after the load.
    EXPECT_EQ(full->rssMetadata()->episode(), full);
    EXPECT_EQ(full->rssMetadata()->seasonEpisodeText(), QStringLiteral("Season 0 \u00B7 Episode -3"));
    ASSERT_EQ(feed->subscriptions().size(), 1u);
    EXPECT_EQ(feed->subscriptions()[0]->itunesCollectionID(), 9'000'000'000);
    EXPECT_EQ(feed->subscriptions()[0]->baselineSourceIDsRaw(), QStringLiteral("a\nb"));
    // Filling the objects from the file must not count as changing them, or each start would have
    // something to save.
    EXPECT_FALSE(context.hasChanges());
}

// A large library repeats its short texts (kinds, channel names, file names) in every row; once
// loaded, the episodes that hold the same text hold one copy of it, across feeds.
TEST(LibraryStore, ReopenedEpisodesShareOneCopyOfEachRepeatedShortText)
{
    StoreFolder folder;
    {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        // Two feeds of three episodes each: the texts are shared across feeds, not just within
        // one.
        for (int f = 0; f < 2; ++f) {
            PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
            for (int i = 0; i < 3; ++i) {
                auto* episode = context.insert(std::make_unique<Episode>());
                episode->setTitle(QStringLiteral("Episode %1 of feed %2").arg(i).arg(f));
                episode->setSourceKindRaw(QStringLiteral("rss"));
                episode->setChannelName(QStringLiteral("The Channel"));
                episode->setAudioFileName(QStringLiteral("audio.mp3"));
                episode->setFeed(feed);
            }
        }
        context.save();
    }
    // Everything is read anew from the file, so the sharing checked below comes from the load and
    // not from the literals used above.
    auto container = ModelContainer::open(folder.path());
    const std::vector<Episode*> episodes = container->mainContext().fetch<Episode>();
    ASSERT_EQ(episodes.size(), 6u);
    const Episode& first = *episodes.front();
    for (const Episode* episode : episodes) {
        EXPECT_EQ(episode->sourceKind(), SourceKind::rss);
        EXPECT_EQ(episode->channelName(), QStringLiteral("The Channel"));
        EXPECT_EQ(episode->audioFileName(), QStringLiteral("audio.mp3"));
        // Qt strings share their buffer when copied, so equal data pointers mean one copy of the
        // text. Equal contents alone would not show that.
        EXPECT_EQ(episode->sourceKindRaw().constData(), first.sourceKindRaw().constData());
        EXPECT_EQ(episode->channelName()->constData(), first.channelName()->constData());
        EXPECT_EQ(episode->audioFileName()->constData(), first.audioFileName()->constData());
    }
    // Titles are different texts; sharing must not mix them up.
    EXPECT_NE(episodes[0]->title(), episodes[1]->title());
}

// A second metadata record naming an episode that already has one (written by another program,
// say) stays detached; the record written first keeps the episode.
TEST(LibraryStore, AnEpisodeKeepsTheMetadataRecordWrittenFirst)
{
    StoreFolder folder;
    QUuid episodeId;
    {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        auto* episode = context.insert(std::make_unique<Episode>());
        auto* metadata = context.insert(std::make_unique<RSSItemMetadata>());
        metadata->setGuid(QStringLiteral("first"));
        metadata->setEpisode(episode);
        context.save();
        episodeId = episode->id();
    }
    // The episode's id is written in upper case and without braces, the form the other
    // hand-written rows use. SQLite compares text by case, so a lower-case id would not name the
    // stored episode.
    runSqlite(folder.path(), QStringLiteral("INSERT INTO RSSItemMetadata (id, guid, episode) VALUES "
                                            "('00000000-0000-0000-0000-000000000001', 'second', '%1');")
                                 .arg(episodeId.toString(QUuid::WithoutBraces).toUpper()));
    auto container = ModelContainer::open(folder.path());
    ModelContext& context = container->mainContext();
    const Episode* episode = context.object<Episode>(episodeId);
    ASSERT_NE(episode, nullptr);
    ASSERT_NE(episode->rssMetadata(), nullptr);
    EXPECT_EQ(episode->rssMetadata()->guid(), QStringLiteral("first"));
    // Both ends of the link must name the first record's pair, not a mix of the two records.
    EXPECT_EQ(episode->rssMetadata()->episode(), episode);
    const std::vector<RSSItemMetadata*> records = context.fetch<RSSItemMetadata>();
    ASSERT_EQ(records.size(), 2u);
    // The second record is loaded too and can be fetched, but it belongs to no episode.
    for (const RSSItemMetadata* record : records) {
        if (record->guid() == QStringLiteral("second")) {
            EXPECT_EQ(record->episode(), nullptr);
        }
    }
}

TEST(LibraryStore, AFailedSaveKeepsTheCommittedStateAndTheContextUsable)
{
    StoreFolder folder;
    auto container = ModelContainer::open(folder.path());
    ModelContext& context = container->mainContext();
    PodcastFeed* kept = context.insert(std::make_unique<PodcastFeed>());
    kept->setTitle(QStringLiteral("Committed"));
    context.save();

    // This valid change goes into the same save as the clash below. It must not reach the file on
    // its own, since a save is written whole or not at all.
    kept->setTitle(QStringLiteral("Pending"));
    PodcastFeed* clash = context.insert(std::make_unique<PodcastFeed>());
    clash->setId(kept->id()); // ids are unique: the save must fail as a whole
    EXPECT_THROW(context.save(), Platform::Error);
    // The changes are still pending after the failure, so a later save can write them.
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(countRows(folder.path(), "PodcastFeed"), 1);
    {
        // A reader of its own sees the title of the last committed save, not the one that was
        // pending.
        auto reader = Platform::Store::Database::open(folder.path(), Platform::Store::Database::Mode::ReadOnly);
        EXPECT_EQ(reader.queryText("SELECT title FROM PodcastFeed"), QStringLiteral("Committed"));
    }

    // A new id removes the clash. The same context then writes both the old title change and the
    // new feed without either being made again.
    clash->setId(QUuid::createUuid());
    context.save();
    EXPECT_EQ(countRows(folder.path(), "PodcastFeed"), 2);
    auto reader = Platform::Store::Database::open(folder.path(), Platform::Store::Database::Mode::ReadOnly);
    EXPECT_EQ(reader.queryInteger("SELECT count(*) FROM PodcastFeed WHERE title = 'Pending'"), 1);
}

TEST(LibraryStore, SavingAnObjectLinkedToOneNotInsertedFails)
{
    auto container = ModelContainer::inMemory();
    ModelContext& context = container->mainContext();
    PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
    {
        // Never inserted, so the context does not own it and has no row for it, yet it appears
        // among the episodes of a feed that is being saved.
        auto loose = std::make_unique<Episode>();
        loose->setFeed(feed);
        EXPECT_THROW(context.save(), Platform::Error);
    }
    // The loose episode took itself out of the feed when it was destroyed.
    EXPECT_TRUE(feed->episodes().empty());
    // With the loose episode gone, the same context saves again without an error.
    context.save();
}

TEST(LibraryStore, AStoreWithTheFormerBaselineColumnNameIsReadIntoTheNewProperty)
{
    StoreFolder folder;
    // Opening creates the present schema, and reset closes the file before the sqlite3 program
    // edits it. Removing the later entries from schema_versions makes the next open see version 1
    // and upgrade from there; the column has to carry its old name by then, so that the upgrade
    // finds what it renames.
    ModelContainer::open(folder.path()).reset();
    // Turn the new store into one written before the rename.
    runSqlite(
        folder.path(),
        QStringLiteral("ALTER TABLE ChannelSubscription RENAME COLUMN baselineSourceIDsRaw TO baselineVideoIDsRaw;"
                       "DELETE FROM schema_versions WHERE version > 1;"
                       "INSERT INTO PodcastFeed (id, title) VALUES ('0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D', 'Old');"
                       "INSERT INTO ChannelSubscription (id, baselineVideoIDsRaw, feed) VALUES "
                       "('11111111-2222-4333-8444-555555555555', 'x,y', '0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D');"));

    auto container = ModelContainer::open(folder.path());
    auto subscriptions = container->mainContext().fetch<ChannelSubscription>();
    ASSERT_EQ(subscriptions.size(), 1u);
    ChannelSubscription* subscription = subscriptions[0];
    EXPECT_EQ(subscription->baselineSourceIDsRaw(), QStringLiteral("x,y"));
    // The old row separates its ids by a comma where the present code writes a line break. Both
    // are read: "x,y" gives the set of x and y, while the raw text stays as it was until the ids
    // are set again.
    EXPECT_EQ(subscription->baselineSourceIDs(), (QSet<QString>{QStringLiteral("x"), QStringLiteral("y")}));
    // The schema's own defaults fill what the old row did not write.
    EXPECT_EQ(subscription->sourceKindRaw(), QStringLiteral("youtube"));
    EXPECT_EQ(subscription->preferredFormatRaw(), QStringLiteral("audio"));
    ASSERT_NE(subscription->feed(), nullptr);
    // The file name is the first twelve characters of the id, 0A1B2C3D-4E5, with .xml after them.
    EXPECT_EQ(subscription->feed()->feedFileName(), QStringLiteral("0A1B2C3D-4E5.xml"));

    // A save after the upgrade has to write the column under its present name. The container is
    // closed before the reader looks at it.
    subscription->setBaselineSourceIDs({QStringLiteral("z")});
    container->mainContext().save();
    container.reset();
    auto reader = Platform::Store::Database::open(folder.path(), Platform::Store::Database::Mode::ReadOnly);
    EXPECT_EQ(reader.queryText("SELECT baselineSourceIDsRaw FROM ChannelSubscription"), QStringLiteral("z"));
}

TEST(LibraryStore, AStoreFromBeforeThePodcastGuidGainsItAndKeepsWhatIsStored)
{
    StoreFolder folder;
    // The store is closed before its schema is changed from outside. Dropping the column and the
    // version entries together keeps the file consistent with the older version it claims to be.
    ModelContainer::open(folder.path()).reset();
    // Turn the new store into one written before feeds kept their podcast GUID.
    runSqlite(folder.path(),
              QStringLiteral("ALTER TABLE PodcastFeed DROP COLUMN podcastGuid;"
                             "DELETE FROM schema_versions WHERE version > 2;"
                             "INSERT INTO PodcastFeed (id, title) VALUES ('0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D', 'Old');"));
    {
        auto container = ModelContainer::open(folder.path());
        auto feeds = container->mainContext().fetch<PodcastFeed>();
        ASSERT_EQ(feeds.size(), 1u);
        EXPECT_FALSE(feeds[0]->podcastGuid().has_value()) << "made at the next publication, not by the upgrade";
        feeds[0]->setPodcastGuid(QStringLiteral("6e42f984-1111-5222-8333-444444444444"));
        container->mainContext().save();
    }
    // A second open finds the upgrade already recorded and must keep the value stored after it.
    auto container = ModelContainer::open(folder.path());
    EXPECT_EQ(container->mainContext().fetch<PodcastFeed>()[0]->podcastGuid(),
              QStringLiteral("6e42f984-1111-5222-8333-444444444444"));
}

TEST(LibraryStore, AStoreFromBeforeTheVideosOwnLengthGainsItAsNotMeasured)
{
    StoreFolder folder;
    // As in the tests above, a new store is closed and then taken back to an older version; here
    // the episode has a length but no column for the video's own.
    ModelContainer::open(folder.path()).reset();
    runSqlite(folder.path(), QStringLiteral("ALTER TABLE Episode DROP COLUMN videoDurationSeconds;"
                                            "DELETE FROM schema_versions WHERE version > 3;"
                                            "INSERT INTO Episode (id, title, durationSeconds) VALUES "
                                            "('0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D', 'Old', 54.1);"));
    {
        auto container = ModelContainer::open(folder.path());
        auto episodes = container->mainContext().fetch<Episode>();
        ASSERT_EQ(episodes.size(), 1u);
        // 0 stands for a length that was not measured, so the episode's own 54.1 seconds must not
        // be copied into the new field.
        EXPECT_EQ(episodes[0]->videoDurationSeconds(), 0) << "not measured: the video is as long as the episode";
        EXPECT_EQ(episodes[0]->durationSeconds(), 54.1);
        episodes[0]->setVideoDurationSeconds(69.56);
        container->mainContext().save();
    }
    auto container = ModelContainer::open(folder.path());
    EXPECT_EQ(container->mainContext().fetch<Episode>()[0]->videoDurationSeconds(), 69.56);
}

// Refused whichever way the pages are checked: before the open returns, or alongside the
// program's start, where a save made at once waits for the verdict and fails with it.
TEST(LibraryStore, ADamagedOrForeignFileIsRefusedAndLeftUntouched)
{
    // A store with enough pages that damage can hit one in the middle.
    const auto makeLargeStore = [](const QString& path) {
        // 200 titles of 300 characters make at least 60,000 bytes, more than 14 pages of 4096, so
        // the page overwritten by the cases below is well inside the file.
        auto container = ModelContainer::open(path);
        for (int i = 0; i < 200; ++i) {
            container->mainContext().insert(std::make_unique<Episode>())->setTitle(QString(300, QLatin1Char('x')));
        }
        container->mainContext().save();
    };
    // One kind of bad file. make writes it at the path it is given; an empty text in says means
    // any message will do, as long as there is one.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        const char* says; // what the message says about the file named in it
    };
    const std::vector<Case> cases{
        {"not a database",
         [](const QString& path) {
             TestSupport::writeFile(path, QByteArray("This is no store at all.\n").repeated(200));
         },
         "is damaged"},
        {"another program's database",
         [](const QString& path) {
             runSqlite(path, QStringLiteral("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');"));
         },
         "is not a Wavelore store"},
        {"a store of a newer program",
         [](const QString& path) {
             ModelContainer::open(path).reset();
             runSqlite(path, QStringLiteral("INSERT INTO schema_versions (version) VALUES (99);"));
         },
         ""},
        {"a store with damaged pages",
         [&](const QString& path) {
             makeLargeStore(path);
             QByteArray bytes = TestSupport::readFile(path);
             // Makes sure that the page replaced next exists: with more than eight pages in the
             // file, bytes 20,480 to 24,575 are inside it, and the file keeps its length.
             ASSERT_GT(bytes.size(), 8 * 4096);
             bytes.replace(5 * 4096, 4096, QByteArray(4096, '\xA5'));
             TestSupport::writeFile(path, bytes);
         },
         "is damaged"},
        {"a store with damaged pages among notes left in it",
         [&](const QString& path) {
             makeStoreWithLongNotes(path);
             damagePageHolding(path, notesMark);
         },
         "is damaged"},
        {"a store with a damaged page among the rows the load reads",
         [&](const QString& path) {
             makeLargeStore(path);
             // Searching for a run of 300 x finds the first whole title, so the damage falls on a
             // page of episode rows, which the load has to read.
             damagePageHolding(path, QByteArray(300, 'x'));
         },
         "is damaged"},
        {"a store with damaged pages and saves an earlier run left in its write-ahead log",
         [&](const QString& path) {
             makeLargeStore(path);
             // The files as a run that stopped after a save leaves them.
             QByteArray bytes;
             QByteArray log;
             {
                 // Both files are copied while the container is still open, because SQLite folds
                 // the log into the main file and removes it when the last connection closes.
                 auto container = ModelContainer::open(path);
                 container->mainContext().insert(std::make_unique<PodcastFeed>())->setTitle(QStringLiteral("Kept"));
                 container->mainContext().save();
                 bytes = TestSupport::readFile(path);
                 log = TestSupport::readFile(path + QStringLiteral("-wal"));
             }
             ASSERT_FALSE(log.isEmpty());
             bytes.replace(5 * 4096, 4096, QByteArray(4096, '\xA5'));
             // Written after the container has closed: the earlier main file with one bad page,
             // and beside it the log with the save that was not folded in yet.
             TestSupport::writeFile(path, bytes);
             TestSupport::writeFile(path + QStringLiteral("-wal"), log);
         },
         "is damaged"},
        {"a truncated store",
         [&](const QString& path) {
             makeLargeStore(path);
             const QByteArray bytes = TestSupport::readFile(path);
             // Half the file is missing, so its length no longer agrees with the number of pages
             // its header gives.
             TestSupport::writeFile(path, bytes.left(bytes.size() / 2));
         },
         "is damaged"},
    };
    for (const Case& testCase : cases) {
        for (const LibraryStore::PageCheck check :
             {LibraryStore::PageCheck::beforeReturning, LibraryStore::PageCheck::alongside}) {
            SCOPED_TRACE(testCase.name);
            SCOPED_TRACE(check == LibraryStore::PageCheck::alongside ? "pages checked alongside" : "pages checked first");
            StoreFolder folder;
            testCase.make(folder.path());
            // Taken after the file was made and before it is opened. The comparison at the end
            // then shows whether the refused open changed even one byte.
            const QByteArray before = TestSupport::readFile(folder.path());
            const QString logPath = folder.path() + QStringLiteral("-wal");
            // Empty in the cases that leave no log behind, which is how the check at the end knows
            // whether there is a log to compare.
            const QByteArray logBefore = TestSupport::readFile(logPath);
            QString error;
            try {
                // Checked before returning, the open itself has to throw. Checked alongside, the
                // open may return, and then the save has to throw. Both ways end in the same
                // handler.
                auto container = ModelContainer::open(folder.path(), check);
                container->mainContext().insert(std::make_unique<PodcastFeed>())->setTitle(QStringLiteral("New"));
                container->mainContext().save();
                ADD_FAILURE() << "opened and saved";
            } catch (const Platform::Error& thrown) {
                error = thrown.message();
                EXPECT_FALSE(error.isEmpty());
                const QString says = QString::fromUtf8(testCase.says);
                if (!says.isEmpty()) {
                    // The message must name the file and say what is wrong with it, as in the path
                    // followed by "is damaged".
                    EXPECT_TRUE(error.contains(folder.path() + QLatin1Char(' ') + says)) << error.toStdString();
                }
            }
            EXPECT_EQ(TestSupport::readFile(folder.path()), before);
            // Just the case with a log left behind gets here. That log holds a save the main file
            // lacks, so losing it would lose data even with the damaged file untouched.
            if (!logBefore.isEmpty()) {
                EXPECT_EQ(TestSupport::readFile(logPath), logBefore) << "the write-ahead log was not kept";
                // A backup put back over the file alone would have the kept log replayed over it.
                EXPECT_TRUE(error.contains(QStringLiteral("“-wal”"))) << "the way out does not name the kept log";
            }
        }
    }
}

// Whoever asks for the verdict of a check made alongside the open gets it exactly once, whether
// the check still ran when asked (held back here until the test lets it go) or had ended before,
// and whether the pages are whole or damaged; one that has gone before the verdict gets nothing.
TEST(LibraryStore, TheVerdictOfAPageCheckReachesEachWhoAskedBeforeOrAfterItCame)
{
    // Four rounds: whole or damaged pages, each asked about before and after the verdict. Every
    // round has a new store and its own check.
    for (const bool damaged : {false, true}) {
        for (const bool askedWhileChecking : {true, false}) {
            SCOPED_TRACE(damaged ? "damaged" : "whole");
            SCOPED_TRACE(askedWhileChecking ? "asked while the check runs" : "asked after the verdict");
            StoreFolder folder;
            makeStoreWithLongNotes(folder.path());
            if (damaged) {
                ASSERT_NO_FATAL_FAILURE(damagePageHolding(folder.path(), notesMark));
            }
            // The check waits for this promise, so the test decides when the verdict may come. A
            // shared future can be copied, and so the closure that holds it can be too.
            std::promise<void> release;
            auto container = ModelContainer::open(folder.path(), LibraryStore::PageCheck::alongside,
                                                  [released = release.get_future().share()] { released.wait(); });
            if (!askedWhileChecking) {
                // Lets the check run and waits for it to end before anyone asks. On a damaged
                // store the wait throws; that is ignored here because the verdict is judged by
                // what the callbacks receive.
                release.set_value();
                try {
                    LibraryStore::awaitPageCheck(container->mainContext());
                } catch (const Platform::Error&) {
                }
            }
            QObject receiver;
            // Each question is tied to a receiver object. This one is destroyed in one of the two
            // orders, before the verdict can reach it.
            auto gone = std::make_unique<QObject>();
            int told = 0;
            int toldTheGone = 0;
            std::optional<QString> damage;
            // Asked first, so its call comes before the other one's. Once the second has been
            // told, the first has had its turn.
            LibraryStore::whenPagesChecked(container->mainContext(), gone.get(),
                                           [&toldTheGone](const std::optional<Platform::Error>&) { ++toldTheGone; });
            // An empty optional means the pages are whole; an error describes the damage. The
            // count is kept apart from the message, because a whole store also has to be reported.
            LibraryStore::whenPagesChecked(container->mainContext(), &receiver,
                                           [&](const std::optional<Platform::Error>& verdict) {
                                               ++told;
                                               if (verdict) {
                                                   damage = verdict->message();
                                               }
                                           });
            if (askedWhileChecking) {
                // The check is still held back, so running the event loop must deliver nothing.
                QCoreApplication::processEvents();
                EXPECT_EQ(told, 0) << "told before the check ended";
                // The receiver goes before the check is let go; in the other order the verdict
                // might reach it first.
                gone.reset();
                release.set_value();
                // The verdict arrives through this thread's event loop, so the loop has to be run
                // while waiting.
                ASSERT_TRUE(TestSupport::spinUntil([&told] { return told > 0; }));
                // Both calls were posted together, the gone one's first: it has been handled.
                EXPECT_EQ(toldTheGone, 0) << "one that had gone was told";
            } else {
                // With the verdict already known, both callbacks run inside the call that asks,
                // without a turn of the event loop. The receiver that would be gone is still alive
                // in this round, so it is told too.
                EXPECT_EQ(told, 1) << "a verdict already in was not told at once";
                EXPECT_EQ(toldTheGone, 1);
            }
            // One more turn of the loop brings out a second delivery, if one was queued; the count
            // must still be 1.
            QCoreApplication::processEvents();
            EXPECT_EQ(told, 1);
            EXPECT_EQ(damage.has_value(), damaged);
            if (damage) {
                EXPECT_TRUE(damage->contains(folder.path() + QStringLiteral(" is damaged"))) << damage->toStdString();
            }
        }
    }
}

// The helper processes below run only when the tests above start them.
TEST(LibraryStoreHelper, SaveLoop)
{
    // The variable carries the store's path and also serves as the switch: without it, an ordinary
    // run of all tests skips this endless loop.
    const QString path = qEnvironmentVariable("WAVELORE_STORE_SAVE_LOOP");
    if (path.isEmpty()) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    auto container = ModelContainer::open(path);
    ModelContext& context = container->mainContext();
    PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
    // There is no way out of the loop; the parent process ends it by killing this one.
    for (int saves = 1;; ++saves) {
        // Each save adds an episode and records the count in the title: both or neither land.
        context.insert(std::make_unique<Episode>())->setFeed(feed);
        // The title is set to the number of episodes, including the one just added. The parent
        // compares the two to see whether a save was torn.
        feed->setTitle(QString::number(feed->episodes().size()));
        context.save();
        // Printed after save has returned, and flushed because output to a pipe is buffered. A
        // number the parent has read therefore stands for a finished save.
        std::printf("%d\n", saves);
        std::fflush(stdout);
    }
}

TEST(LibraryStoreHelper, OpenSharedContainerOverDamagedStore)
{
    // The switch matters: this helper overwrites the library's own store file, so it must not run
    // along with the ordinary tests.
    if (qEnvironmentVariable("WAVELORE_STORE_OPEN_DAMAGED").isEmpty()) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    TestSupport::writeFile(libraryStorePath(), QByteArray("garbage").repeated(1000));
    sharedModelContainer();
    // Reached just when the shared container came up in spite of the bad file. The parent takes
    // this word as the sign of failure.
    std::printf("opened\n");
}

TEST(LibraryStoreHelper, OpenStoreInItsFolder)
{
    const QString path = qEnvironmentVariable("WAVELORE_STORE_OPEN_READONLY");
    if (path.isEmpty()) {
        GTEST_SKIP() << "runs only as a helper process";
    }
    try {
        // The outcome goes to standard output either way, as "opened" or as the error's message,
        // so that the parent can read it. The upgrade tests use the same helper just to have a
        // start they can kill.
        ModelContainer::open(path);
        std::printf("opened\n");
    } catch (const Platform::Error& error) {
        std::printf("%s\n", error.message().toUtf8().constData());
    }
}

namespace {

// Starts this test program running one helper test. The helper's temporary folders go below
// `scratch`, so that a killed helper leaves nothing behind once the caller cleans up.
QProcess* startHelper(const char* test, const QString& variable, const QString& value, const QString& scratch,
                      const std::function<void()>& childModifier = {})
{
    // The caller owns the process; the tests put it into a unique_ptr at once. It is started but
    // not waited for.
    auto* process = new QProcess;
    if (childModifier) {
        // The modifier runs in the child after the fork and before this program is started in it,
        // so it should be limited to calls that are allowed there, such as setuid and _exit.
        process->setChildProcessModifier(childModifier);
    }
    // The environment set on a process replaces the inherited one, so the additions are made to a
    // copy of the present one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    environment.insert(QStringLiteral("TMPDIR"), scratch);
    process->setProcessEnvironment(environment);
    // The filter names a single test, so the child runs the helper and nothing else of this
    // program.
    process->start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=") + QString::fromLatin1(test)});
    return process;
}

} // namespace

TEST(LibraryStore, AProcessKilledWhileSavingLeavesTheLastCommittedSave)
{
    StoreFolder folder;
    std::unique_ptr<QProcess> helper(startHelper("LibraryStoreHelper.SaveLoop",
                                                 QStringLiteral("WAVELORE_STORE_SAVE_LOOP"), folder.path(),
                                                 folder.folder.path()));
    ASSERT_TRUE(helper->waitForStarted());
    QByteArray output;
    int lastReported = 0;
    // Waits until 40 saves have been reported, so that the kill falls into a run of saves and not
    // into the start. Ten seconds without output, or the helper's end, stop the loop early and
    // fail the check below.
    while (lastReported < 40 && helper->waitForReadyRead(10000)) {
        output += helper->readAllStandardOutput();
        const QList<QByteArray> lines = output.trimmed().split('\n');
        lastReported = lines.last().toInt();
    }
    ASSERT_GE(lastReported, 40) << output.toStdString();
    helper->kill(); // SIGKILL: no clean-up of any kind
    helper->waitForFinished();
    // Numbers printed between the last read and the kill are still in the pipe. Without them the
    // last reported save would be taken for an older one.
    output += helper->readAllStandardOutput();
    lastReported = output.trimmed().split('\n').last().toInt();

    auto container = ModelContainer::open(folder.path());
    auto feeds = container->mainContext().fetch<PodcastFeed>();
    ASSERT_EQ(feeds.size(), 1u);
    // The helper may be killed after a commit but before it prints the number, so with 57 as the
    // last report, 57 or 58 episodes are right. Fewer would mean that a finished save was lost.
    const int stored = int(feeds[0]->episodes().size());
    // The save in flight at the kill either committed or left no trace.
    EXPECT_TRUE(stored == lastReported || stored == lastReported + 1) << stored << " vs " << lastReported;
    // Title and episode were written by the same save, so they have to agree whichever of the two
    // counts was stored.
    EXPECT_EQ(feeds[0]->title(), QString::number(stored));
}

TEST(LibraryStore, TheSharedContainerStopsTheProgramWhenTheStoreCannotBeOpened)
{
    QTemporaryDir scratch;
    std::unique_ptr<QProcess> helper(startHelper("LibraryStoreHelper.OpenSharedContainerOverDamagedStore",
                                                 QStringLiteral("WAVELORE_STORE_OPEN_DAMAGED"), QStringLiteral("1"),
                                                 scratch.path()));
    ASSERT_TRUE(helper->waitForFinished(30000));
    // A normal exit with code 1 means that the program ended itself after reporting the error; an
    // abort or a crash would show as a different status.
    EXPECT_EQ(helper->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper->exitCode(), 1);
    const QString errors = QString::fromUtf8(helper->readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("Failed to open Wavelore store: "))) << errors.toStdString();
    EXPECT_FALSE(helper->readAllStandardOutput().contains("opened"));
}

// A store in a folder the program may not write to: the message names the folder and what to
// do, not SQLite's "attempt to write a readonly database". The helper runs as an unprivileged
// user when the tests run as root, for whom permissions do not count.
TEST(LibraryStore, AStoreInAReadOnlyFolderSaysWhichFolderAndWhatToDo)
{
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("library"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Wavelore.store");
    // The store is made while the folder can still be written to, and closed so that no log is
    // left beside it. The permissions are taken away after that.
    ModelContainer::open(path).reset();
    const QByteArray before = TestSupport::readFile(path);
    ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    ::chmod(QFile::encodeName(path).constData(), 0644);

    // Runs in the child alone, so the test process keeps its rights.
    const auto dropPrivileges = [] {
        // The group is given up before the user, because a process that is no longer root may not
        // change its group. If either call fails the child stops at once and does not go on as
        // root, for whom the folder would be writable.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
    };
    std::unique_ptr<QProcess> helper(startHelper("LibraryStoreHelper.OpenStoreInItsFolder",
                                                 QStringLiteral("WAVELORE_STORE_OPEN_READONLY"), path, scratch.path(),
                                                 dropPrivileges));
    ASSERT_TRUE(helper->waitForFinished(30000));
    // The output is read before the folder is made writable again. That is done ahead of the
    // checks, so the temporary folder can be removed even if one of them fails.
    const QString output = QString::fromUtf8(helper->readAllStandardOutput());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_TRUE(output.contains(QStringLiteral("The folder %1 is not writable").arg(folder))) << output.toStdString();
    // The message names the store as well as its folder, and the refused open has left the file's
    // bytes as they were.
    EXPECT_TRUE(output.contains(path)) << output.toStdString();
    EXPECT_EQ(TestSupport::readFile(path), before);
}

TEST(LibraryStore, TheLibraryStoreIsCreatedWithItsMissingFolders)
{
    // Removes what earlier tests may have left in the library's folder, so that the open has to
    // create the folders along with the file.
    QDir(Platform::libraryRoot()).removeRecursively();
    auto container = openLibraryContainer();
    EXPECT_EQ(container->storePath(), Platform::libraryRoot() + QStringLiteral("/Wavelore.store"));
    EXPECT_TRUE(QFile::exists(libraryStorePath()));
}

TEST(LibraryStore, TheSchemaRecordsTheModelsDefaults)
{
    StoreFolder folder;
    // Closed again so that sqlite3 can add rows with nothing but an id. Whatever else those rows
    // hold comes from the defaults in the schema.
    ModelContainer::open(folder.path()).reset();
    const QString feedId = QStringLiteral("0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D");
    runSqlite(folder.path(), QStringLiteral("INSERT INTO PodcastFeed (id) VALUES ('%1');"
                                            "INSERT INTO Episode (id) VALUES ('%2');"
                                            "INSERT INTO ChannelSubscription (id) VALUES ('%3');"
                                            "INSERT INTO RSSItemMetadata (id) VALUES ('%4');")
                                 .arg(feedId, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                      QUuid::createUuid().toString(QUuid::WithoutBraces),
                                      QUuid::createUuid().toString(QUuid::WithoutBraces)));
    auto container = ModelContainer::open(folder.path());
    ModelContext& context = container->mainContext();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Default dates are set by the clock when the row is written, so they can be compared just
    // roughly: less than a minute from now, before or after.
    auto isRecent = [&](const QDateTime& date) { return std::abs(date.secsTo(now)) < 60; };

    // The expected values come from newly built objects instead of literals. A default changed in
    // the class but not in the schema, or the other way round, then fails here.
    const PodcastFeed fresh;
    const PodcastFeed* feed = context.fetch<PodcastFeed>().at(0);
    EXPECT_EQ(feed->title(), fresh.title());
    EXPECT_EQ(feed->itunesType(), fresh.itunesType());
    EXPECT_EQ(feed->language(), fresh.language());
    EXPECT_EQ(feed->artworkFileName(), fresh.artworkFileName());
    EXPECT_EQ(feed->sortIndex(), fresh.sortIndex());
    EXPECT_EQ(feed->isOnline(), fresh.isOnline());
    EXPECT_TRUE(isRecent(feed->createdAt()) && isRecent(feed->updatedAt()));

    const Episode freshEpisode;
    const Episode* episode = context.fetch<Episode>().at(0);
    EXPECT_EQ(episode->sourceKindRaw(), freshEpisode.sourceKindRaw());
    EXPECT_EQ(episode->thumbnailAspectRatio(), freshEpisode.thumbnailAspectRatio());
    EXPECT_EQ(episode->autoDeleteEnabled(), freshEpisode.autoDeleteEnabled());
    EXPECT_EQ(episode->audioFileName(), freshEpisode.audioFileName());
    EXPECT_EQ(episode->language(), freshEpisode.language());
    EXPECT_EQ(episode->isHiddenFromRSS(), freshEpisode.isHiddenFromRSS());
    ASSERT_TRUE(episode->expiresAt());
    // 30 * 86400 = 2,592,000 seconds, as for a new object. One second of tolerance is left because
    // the two dates are separate columns, each with a default of its own.
    EXPECT_NEAR(double(episode->createdAt().secsTo(*episode->expiresAt())), 30 * 86400.0, 1.0);
    EXPECT_TRUE(isRecent(episode->publishedAt()));
    EXPECT_EQ(episode->feed(), nullptr);

    const ChannelSubscription freshSubscription;
    const ChannelSubscription* subscription = context.fetch<ChannelSubscription>().at(0);
    EXPECT_EQ(subscription->sourceKindRaw(), freshSubscription.sourceKindRaw());
    EXPECT_EQ(subscription->preferredFormatRaw(), freshSubscription.preferredFormatRaw());
    EXPECT_EQ(subscription->isEnabled(), freshSubscription.isEnabled());
    EXPECT_EQ(subscription->baselineSourceIDsRaw(), freshSubscription.baselineSourceIDsRaw());
    EXPECT_EQ(subscription->itunesCollectionID(), freshSubscription.itunesCollectionID());
    EXPECT_TRUE(isRecent(subscription->createdAt()));

    const RSSItemMetadata* metadata = context.fetch<RSSItemMetadata>().at(0);
    EXPECT_EQ(metadata->guid(), RSSItemMetadata().guid());
    EXPECT_FALSE(metadata->itunesEpisodeNumber() || metadata->episode());
}

TEST(LibraryStore, AChangedIdKeepsTheObjectsLinks)
{
    StoreFolder folder;
    const QUuid newId = QUuid::createUuid();
    {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        SmallLibrary library(context);
        context.save();
        // The feed is already on disk under its old id, and four rows hang on it directly or
        // through an episode. The save has to change the id in the links as well.
        library.feed->setId(newId);
        // The lookup follows the new id at once, without waiting for the save.
        EXPECT_EQ(context.object<PodcastFeed>(newId), library.feed);
        context.save();
    }
    auto container = ModelContainer::open(folder.path());
    PodcastFeed* feed = container->mainContext().object<PodcastFeed>(newId);
    ASSERT_NE(feed, nullptr);
    // Two episodes and one subscription are still linked, so their rows name the new id.
    EXPECT_EQ(feed->episodes().size(), 2u);
    EXPECT_EQ(feed->subscriptions().size(), 1u);
}

TEST(LibraryStore, ALibraryFolderThatCannotBeMadeIsReported)
{
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    QTemporaryDir scratch;
    // A plain file stands where the data folder should be. Folders cannot be made below a file, so
    // opening the library has to fail whatever the user's rights are.
    const QString blocker = scratch.filePath(QStringLiteral("file"));
    TestSupport::writeFile(blocker, "not a folder");
    qputenv("XDG_DATA_HOME", blocker.toUtf8());
    EXPECT_THROW(openLibraryContainer(), Platform::Error);
    // Environment variables belong to the whole process, so the old value is put back for the
    // tests that run after this one.
    qputenv("XDG_DATA_HOME", previous);
}

TEST(LibraryStore, AChangeToARowRemovedBehindTheStoresBackFailsTheSave)
{
    StoreFolder folder;
    auto container = ModelContainer::open(folder.path());
    ModelContext& context = container->mainContext();
    PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
    context.save();
    // Another program removes the row while the container is open, so memory still holds a feed
    // the file no longer has.
    runSqlite(folder.path(), QStringLiteral("DELETE FROM PodcastFeed;"));
    feed->setTitle(QStringLiteral("Lost"));
    // The update finds no row to change. SQLite does not regard that as an error, so the store has
    // to notice it by itself; otherwise the new title would be lost without a word.
    EXPECT_THROW(context.save(), Platform::Error);
    EXPECT_TRUE(context.hasChanges());
}

// A background save takes the pending changes at once (the context has none left) and the
// store's own thread writes them, one save after another in the order they were made: never the
// main thread, which goes on while the rows are written.
TEST(LibraryStore, BackgroundSavesAreWrittenOnTheStoresThreadInTheirOrder)
{
    StoreFolder folder;
    // Opened as a bare store, without a container, so that the test can reach the connection and
    // set a hook on it.
    auto store = LibraryStore::open(folder.path());
    // Filled by the thread that writes and read by the test, hence the mutex.
    struct Written {
        std::mutex mutex;
        std::vector<std::pair<int, QThread*>> rows; // the operation and the thread that wrote it
    } written;
    // SQLite calls the hook for each row inserted, updated or deleted, on the thread that does the
    // writing. It takes a plain function pointer, so the lambda captures nothing and gets its
    // record through the second argument.
    sqlite3_update_hook(
        store->database().handle(),
        [](void* record, int operation, const char*, const char* table, sqlite3_int64) {
            // Rows of other tables, such as the notes, are left out, so the count below depends
            // just on the feed and the episode.
            if (std::strcmp(table, "PodcastFeed") == 0 || std::strcmp(table, "Episode") == 0) {
                auto* into = static_cast<Written*>(record);
                const std::lock_guard<std::mutex> locked(into->mutex);
                into->rows.emplace_back(operation, QThread::currentThread());
            }
        },
        &written);
    QUuid episodeID;
    {
        // The context works on the store through a plain pointer, so it sits in a block of its own
        // and is gone before the store is closed.
        ModelContext context(store.get());
        PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
        feed->setTitle(QStringLiteral("First"));
        Episode* episode = context.insert(std::make_unique<Episode>());
        episode->setFeed(feed);
        // 200,000 characters make the first write a large one, while two more saves are handed
        // over behind it.
        episode->setEpisodeDescription(QString(200000, QLatin1Char('n')));
        episodeID = episode->id();
        QSignalSpy saved(&context, &ModelContext::didSave);
        context.saveInBackground();
        // The changes leave the context when they are handed over, not when they are written, and
        // didSave comes at that moment as well.
        EXPECT_FALSE(context.hasChanges());
        EXPECT_EQ(saved.count(), 1);
        feed->setTitle(QStringLiteral("Second"));
        context.saveInBackground();
        // The episode is removed after its insertion was handed over. The deletion has to be
        // written after that insertion, or the row would stay in the file.
        context.remove(episode);
        context.saveInBackground();
        // Waits until the saves handed over have been written, so the record can be read below
        // without more rows being added.
        context.finishBackgroundSaves();
    }
    const std::vector<std::pair<int, QThread*>> rows = written.rows;
    // The first save inserts the feed and the episode, the second updates the feed's title, the
    // third deletes the episode: 2 + 1 + 1 = 4, in that order.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].first, SQLITE_INSERT);
    EXPECT_EQ(rows[1].first, SQLITE_INSERT);
    EXPECT_EQ(rows[2].first, SQLITE_UPDATE);
    EXPECT_EQ(rows[3].first, SQLITE_DELETE);
    for (const auto& [operation, thread] : rows) {
        EXPECT_NE(thread, QCoreApplication::instance()->thread());
    }
    // The hook points at a local record, so it is taken off before the store is closed.
    sqlite3_update_hook(store->database().handle(), nullptr, nullptr);
    store.reset();
    auto reopened = ModelContainer::open(folder.path());
    const std::vector<PodcastFeed*> feeds = reopened->mainContext().fetch<PodcastFeed>();
    ASSERT_EQ(feeds.size(), 1u);
    EXPECT_EQ(feeds.front()->title(), QStringLiteral("Second"));
    EXPECT_EQ(reopened->mainContext().object<Episode>(episodeID), nullptr);
}

// A background save that fails writes nothing; its changes are pending again, with whatever
// changed since, and the next save writes them all. Saves handed over after it that build on it
// fail the same way and come back too.
TEST(LibraryStore, AFailedBackgroundSaveIsPendingAgainForTheNextSave)
{
    StoreFolder folder;
    auto container = ModelContainer::open(folder.path());
    ModelContext& context = container->mainContext();
    PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
    feed->setTitle(QStringLiteral("Kept"));
    context.save();
    // A store that refuses new episodes for a while (a full disk, say).
    runSqlite(folder.path(),
              QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Episode BEGIN SELECT RAISE(ABORT, 'disk full'); "
                             "END;"));
    // Started before the first background save, so that it counts each failure. Its signal carries
    // the error's text as the first argument.
    QSignalSpy failed(&context, &ModelContext::backgroundSaveFailed);
    Episode* episode = context.insert(std::make_unique<Episode>());
    episode->setTitle(QStringLiteral("New"));
    episode->setFeed(feed);
    feed->setTitle(QStringLiteral("Renamed"));
    // This save holds both the new episode, which the trigger refuses, and the feed's new title,
    // which on its own would be accepted. Both have to stay out of the file.
    context.saveInBackground();
    episode->setTitle(QStringLiteral("Renamed episode")); // an update of a row never written
    context.saveInBackground();
    context.finishBackgroundSaves();
    // The second save updates an episode whose insertion failed, so it finds no row and fails as
    // well: two saves, two signals.
    EXPECT_EQ(failed.count(), 2);
    EXPECT_TRUE(failed.front().front().toString().contains(QStringLiteral("disk full")));
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(countRows(folder.path(), "Episode"), 0);
    {
        auto reader = Platform::Store::Database::open(folder.path(), Platform::Store::Database::Mode::ReadOnly);
        // Still the title of the save before the trigger, as the refused save was undone as a
        // whole.
        EXPECT_EQ(reader.queryText("SELECT title FROM PodcastFeed"), QStringLiteral("Kept"));
    }

    runSqlite(folder.path(), QStringLiteral("DROP TRIGGER refuse;"));
    // Both failed saves come back as one set of changes. The episode has to be inserted, not
    // updated, because its row was never written, and it carries the later of its two titles.
    context.saveInBackground();
    context.finishBackgroundSaves();
    // Still 2: the last save added no failure.
    EXPECT_EQ(failed.count(), 2);
    EXPECT_FALSE(context.hasChanges());
    auto reader = Platform::Store::Database::open(folder.path(), Platform::Store::Database::Mode::ReadOnly);
    EXPECT_EQ(reader.queryText("SELECT title FROM PodcastFeed"), QStringLiteral("Renamed"));
    EXPECT_EQ(reader.queryText("SELECT title FROM Episode"), QStringLiteral("Renamed episode"));
}

// An object linked to an owner whose deletion is still pending goes with its owner, as the
// cascade rule says, so memory and disk agree after the save; an object that was already
// deleted takes no new links.
TEST(ModelContext, ObjectsLinkedToAFeedAwaitingDeletionGoWithIt)
{
    StoreFolder folder;
    QUuid survivorId;
    {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        SmallLibrary library(context);
        PodcastFeed* survivor = context.insert(std::make_unique<PodcastFeed>());
        context.save();
        survivorId = survivor->id();

        // Removed but not saved, so the feed is marked as deleted while its row is still on disk.
        context.remove(library.feed);
        // Work that finished after the deletion still files its results under the old feed.
        Episode* late = context.insert(std::make_unique<Episode>());
        // Linking to a feed that awaits deletion raises no error here. What becomes of the episode
        // is decided at the save.
        late->setFeed(library.feed);
        auto* lateMetadata = context.insert(std::make_unique<RSSItemMetadata>());
        // Two steps from the feed: the record hangs on the late episode, which hangs on the
        // removed feed. The cascade has to follow the whole chain.
        late->setRssMetadata(lateMetadata);
        ChannelSubscription* lateSubscription = context.insert(std::make_unique<ChannelSubscription>());
        lateSubscription->setFeed(library.feed);
        // A deleted episode put into a live feed stays out of it.
        library.first->setFeed(survivor);
        // The link is refused on both sides: the live feed does not list the episode, and the
        // episode names no feed.
        EXPECT_TRUE(survivor->episodes().empty());
        EXPECT_EQ(library.first->feed(), nullptr);
        // A deleted record given to a live episode stays apart from it.
        Episode* keeper = context.insert(std::make_unique<Episode>());
        keeper->setFeed(survivor);
        keeper->setRssMetadata(library.metadata);
        EXPECT_EQ(keeper->rssMetadata(), nullptr);
        EXPECT_EQ(library.metadata->episode(), nullptr);

        // The save itself first carries the deletion on to what was linked since. Without that,
        // rows would be written that name a feed deleted by the same save.
        context.save();
        EXPECT_TRUE(late->isDeleted() && lateMetadata->isDeleted() && lateSubscription->isDeleted());
        // Just the episode of the surviving feed is left in memory; the file is checked for the
        // same result below.
        EXPECT_EQ(context.fetch<Episode>(), std::vector<Episode*>{keeper});
        EXPECT_TRUE(context.fetch<ChannelSubscription>().empty());
        EXPECT_TRUE(context.fetch<RSSItemMetadata>().empty());
    }
    EXPECT_EQ(countRows(folder.path(), "Episode"), 1);
    for (const char* table : {"ChannelSubscription", "RSSItemMetadata"}) {
        EXPECT_EQ(countRows(folder.path(), table), 0) << table;
    }
    auto reopened = ModelContainer::open(folder.path());
    PodcastFeed* survivor = reopened->mainContext().object<PodcastFeed>(survivorId);
    ASSERT_NE(survivor, nullptr);
    ASSERT_EQ(survivor->episodes().size(), 1u);
    // The refused link to the deleted record was not written either.
    EXPECT_EQ(survivor->episodes()[0]->rssMetadata(), nullptr);
}

// Dates no feed, file or setting makes (a damaged or hand-edited store) read as not set, and the
// log says so once for the whole load; dates inside the range read as they were stored.
TEST(LibraryStore, StoredDatesOutsideTheLibrarysRangeReadAsNotSetAndAreLoggedOnce)
{
    StoreFolder folder;
    QUuid keptID;
    {
        auto container = ModelContainer::open(folder.path());
        SmallLibrary library(container->mainContext());
        // The second episode is the control: its dates are inside the range and its row is not
        // edited.
        keptID = library.second->id();
        library.second->setExpiresAt(at(1'900'000'000));
        library.second->setOriginalExpiresAt(at(-62'135'596'800)); // 1 January of the year 1, the first day kept
        container->mainContext().save();
    }
    struct Case {
        const char* column;
        const char* value;
    };
    // Seven columns, one value each. Some are far off, while others are one second past either end
    // of the range: 253402300799 and -62135596800 would still be read as dates.
    const std::vector<Case> cases{
        {"originalExpiresAt", "1e15"},          {"expiresAt", "4.12e18"},
        {"rssReleaseAt", "-1e300"},             {"sponsorCheckedAt", "253402300800"}, // the first second of 10000
        {"createdAt", "132457563237921"},       {"publishedAt", "-62135596801"},      // the last second before the year 1
        {"updatedAt", "9.3e18"},
    };
    QStringList updates;
    for (const Case& c : cases) {
        updates << QStringLiteral("%1 = %2").arg(QString::fromLatin1(c.column), QString::fromLatin1(c.value));
    }
    // Joined into one statement, so that the seven values lie in a single row and are met in a
    // single load.
    runSqlite(folder.path(), QStringLiteral("UPDATE Episode SET %1 WHERE title = 'First';").arg(updates.join(u", ")));

    QStringList logged;
    // A message handler is a plain function pointer and cannot capture, so the lambda finds the
    // list through this static pointer. It is set anew on each run because the list is a local.
    static QStringList* sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) { sink->append(message); });
    auto container = ModelContainer::open(folder.path());
    // Put back right after the load, before any assertion could leave the test with the handler
    // still pointing at the local list.
    qInstallMessageHandler(previous);

    Episode* first = nullptr;
    Episode* kept = nullptr;
    // The edited episode is told from the other by its id; an episode that is not the kept one has
    // to be the first.
    for (Episode* episode : container->mainContext().fetch<Episode>()) {
        (episode->id() == keptID ? kept : first) = episode;
    }
    ASSERT_NE(first, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(first->originalExpiresAt());
    EXPECT_FALSE(first->expiresAt());
    EXPECT_FALSE(first->rssReleaseAt());
    EXPECT_FALSE(first->sponsorCheckedAt());
    // Dates that are not optional have no "none" to fall back on, so they read as an invalid
    // QDateTime. The optional ones above read as empty.
    EXPECT_FALSE(first->createdAt().isValid());
    EXPECT_FALSE(first->publishedAt().isValid());
    EXPECT_FALSE(first->updatedAt().isValid());
    EXPECT_EQ(first->daysUntilOriginalExpires(), std::nullopt);
    // The subtitle is the feed's title, a dot and a date. Without a valid date the last part is
    // empty, and the dot with its space remains.
    EXPECT_EQ(first->menuSubtitle(), QStringLiteral("Feed \u00B7 "));
    EXPECT_EQ(kept->expiresAt(), at(1'900'000'000));
    EXPECT_EQ(kept->originalExpiresAt(), at(-62'135'596'800));
    // One line for the whole load, giving the number of dates, and not one line for each of the
    // seven.
    EXPECT_EQ(logged.filter(QStringLiteral("stored dates lie outside")).size(), 1) << logged.join(u'\n').toStdString();
    EXPECT_TRUE(logged.filter(QStringLiteral("Wavelore library store: 7 stored dates")).size() == 1)
        << logged.join(u'\n').toStdString();
}

namespace {

// The text SQLite holds in a column of the episode titled `title`, as its own program prints it.
QString storedText(const QString& path, const char* column, const QString& title)
{
    // SQLite's quote() writes a value as an SQL literal, so its type shows: a text comes in
    // quotes, a missing value as NULL, a real number with its decimal point. The title is put into
    // the SQL as it is, so it must not contain a quote.
    const auto result = TestSupport::runProcess(
        QStringLiteral("sqlite3"),
        {path, QStringLiteral("SELECT quote(%1) FROM Episode WHERE title = '%2';").arg(QString::fromUtf8(column), title)});
    return QString::fromUtf8(result.standardOutput).trimmed();
}

// Gives the first episode with that title, or null if there is none, so callers assert on the
// result before using it.
Episode* episodeTitled(ModelContext& context, const QString& title)
{
    for (Episode* episode : context.fetch<Episode>()) {
        if (episode->title() == title) {
            return episode;
        }
    }
    return nullptr;
}

} // namespace

// Feeds and files carry dates of any four-digit year: an episode "published" on 30 December
// 1899 (a common placeholder of publishing tools) or scheduled for 2100 keeps its dates across
// starts and later saves of its row.
TEST(LibraryStore, DatesOfEveryFourDigitYearSurviveAReopenAndALaterSave)
{
    StoreFolder folder;
    // Dates before 1970 are negative numbers of seconds, so this value also covers the sign.
    const QDateTime placeholder = at(-2'209'161'600); // Sat, 30 Dec 1899 00:00:00 GMT
    const QDateTime firstYear = at(-62'135'596'800);  // 1 January of the year 1
    const QDateTime farAhead = at(4'102'444'800);      // Fri, 01 Jan 2100 00:00:00 GMT
    const QDateTime lastSecond = at(253'402'300'799); // the last second of 9999
    {
        auto container = ModelContainer::open(folder.path());
        SmallLibrary library(container->mainContext());
        // The dates are spread over optional and plain fields and over three kinds of object,
        // since each has its own columns to write and read.
        library.first->setPublishedAt(placeholder);
        library.first->setCreatedAt(firstYear);
        library.first->setRssReleaseAt(farAhead);
        library.first->setExpiresAt(lastSecond);
        library.feed->setUpdatedAt(placeholder);
        library.subscription->setLastSyncedAt(firstYear);
        container->mainContext().save();
    }
    // Each start reads the dates and then saves the rows again. The second start therefore sees
    // what the first one rewrote, and a date that shifts a little with each save would show.
    for (int start = 0; start < 2; ++start) {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        Episode* first = episodeTitled(context, QStringLiteral("First"));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->publishedAt(), placeholder) << "start " << start;
        EXPECT_EQ(first->createdAt(), firstYear) << "start " << start;
        EXPECT_EQ(first->rssReleaseAt(), farAhead) << "start " << start;
        EXPECT_EQ(first->expiresAt(), lastSecond) << "start " << start;
        EXPECT_EQ(first->feed()->updatedAt(), placeholder) << "start " << start;
        EXPECT_EQ(first->feed()->subscriptions().front()->lastSyncedAt(), firstYear) << "start " << start;
        // A played position saves the whole row.
        first->setPlaybackPositionSeconds(12.5 + start);
        // The feed and the subscription are changed as well, so that their rows with the old dates
        // are also rewritten.
        first->feed()->setTitle(QStringLiteral("Feed %1").arg(start));
        first->feed()->subscriptions().front()->setChannelName(QStringLiteral("Channel %1").arg(start));
        context.save();
    }
    // Seconds since 1970 stored as a real number, hence the ".0".
    EXPECT_EQ(storedText(folder.path(), "publishedAt", QStringLiteral("First")), QStringLiteral("-2209161600.0"));
}

// A stored value that cannot be a date reads as not set, and a save of its row (a played
// position, say) leaves it as it is; once the field is given a date, that date is stored.
TEST(LibraryStore, AStoredValueThatCannotBeReadIsLeftAsItIsWhenItsRowIsSaved)
{
    StoreFolder folder;
    {
        auto container = ModelContainer::open(folder.path());
        SmallLibrary library(container->mainContext());
        // Valid rows are written and the store is closed before sqlite3 puts the unreadable values
        // in.
        container->mainContext().save();
    }
    runSqlite(folder.path(), QStringLiteral("UPDATE Episode SET publishedAt = -1e300, rssReleaseAt = 1e15, "
                                            "originalExpiresAt = 253402300800 WHERE title = 'First';"));
    // A text where a number belongs (a hand-edited store) is no date either, not 1970.
    runSqlite(folder.path(), QStringLiteral("UPDATE Episode SET publishedAt = 'soon' WHERE title = 'Second';"));
    const QDateTime scheduled = at(1'900'000'000);
    {
        auto container = ModelContainer::open(folder.path());
        Episode* first = episodeTitled(container->mainContext(), QStringLiteral("First"));
        ASSERT_NE(first, nullptr);
        EXPECT_FALSE(first->publishedAt().isValid());
        EXPECT_FALSE(first->rssReleaseAt());
        Episode* second = episodeTitled(container->mainContext(), QStringLiteral("Second"));
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(second->publishedAt().isValid());
        // Just the played position changes, but the save writes the whole row. The fields that
        // read as not set must not be written as NULL in passing.
        first->setPlaybackPositionSeconds(30);
        second->setPlaybackPositionSeconds(40);
        container->mainContext().save();
        // Each of the four values is still there, with its own type: the text in quotes and the
        // numbers as reals, although memory holds none of them as a date.
        EXPECT_EQ(storedText(folder.path(), "publishedAt", QStringLiteral("Second")), QStringLiteral("'soon'"));
        EXPECT_EQ(storedText(folder.path(), "publishedAt", QStringLiteral("First")), QStringLiteral("-1.0e+300"));
        EXPECT_EQ(storedText(folder.path(), "rssReleaseAt", QStringLiteral("First")), QStringLiteral("1.0e+15"));
        EXPECT_EQ(storedText(folder.path(), "originalExpiresAt", QStringLiteral("First")),
                  QStringLiteral("253402300800.0"));
        // Shows that the row really was written, so the values above were kept through a save and
        // not for lack of one.
        EXPECT_EQ(storedText(folder.path(), "playbackPositionSeconds", QStringLiteral("First")),
                  QStringLiteral("30.0"));
        // Given dates of their own, the fields store them; cleared again, they store none.
        first->setRssReleaseAt(scheduled);
        // This field already reads as none, so setting it to none changes nothing, and the stored
        // number stays, as checked below. A field that was given a date and is then cleared is
        // stored as NULL instead.
        first->setOriginalExpiresAt(std::nullopt);
        container->mainContext().save();
        EXPECT_EQ(storedText(folder.path(), "rssReleaseAt", QStringLiteral("First")), QStringLiteral("1900000000.0"));
        EXPECT_EQ(storedText(folder.path(), "originalExpiresAt", QStringLiteral("First")),
                  QStringLiteral("253402300800.0"));
        first->setRssReleaseAt(std::nullopt);
        container->mainContext().save();
        EXPECT_EQ(storedText(folder.path(), "rssReleaseAt", QStringLiteral("First")), QStringLiteral("NULL"));
    }
    // Read once more after the container has closed: publishedAt was not given a date in any of
    // the saves and still holds its old number.
    EXPECT_EQ(storedText(folder.path(), "publishedAt", QStringLiteral("First")), QStringLiteral("-1.0e+300"));
}

// MARK: Long notes stay in the store until read

namespace {

// Notes longer than the load takes whole, of lines that differ, so a copy cut short or mixed
// up with another episode's shows.
QString longNotes(const QString& tag)
{
    // Grows line by line until it is more than four times as long as the longest text a load takes
    // along. The same tag yields the same text each time, so a test can build the expected notes
    // again instead of keeping them.
    QString notes;
    for (int line = 0; notes.size() <= LibraryStore::kLongestLoadedDescription * 4; ++line) {
        notes += QStringLiteral("%1 line %2 of the notes\n").arg(tag).arg(line);
    }
    return notes;
}

// A stored feed with an episode of long notes and one of short notes; returns their ids.
std::pair<QUuid, QUuid> storeLongAndShortNotes(const QString& path)
{
    // The container lives just as long as this call, so the file is closed when the ids come back.
    auto container = ModelContainer::open(path);
    ModelContext& context = container->mainContext();
    PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
    Episode* longOne = context.insert(std::make_unique<Episode>());
    longOne->setTitle(QStringLiteral("Long"));
    longOne->setEpisodeDescription(longNotes(QStringLiteral("long")));
    longOne->setFeed(feed);
    Episode* shortOne = context.insert(std::make_unique<Episode>());
    shortOne->setTitle(QStringLiteral("Short"));
    // Short enough to be taken along by a load, as the counterpart to the long notes.
    shortOne->setEpisodeDescription(QStringLiteral("Only a line."));
    shortOne->setFeed(feed);
    context.save();
    return {longOne->id(), shortOne->id()};
}

// What the store holds in the row `query` selects for `id`, read beside the program's connection.
QString storedText(const QString& path, const char* query, const QUuid& id)
{
    // The query has to take the id as its first parameter. A missing row gives the marker text,
    // which tells it apart from a row whose text is empty.
    auto database = Platform::Store::Database::open(path, Platform::Store::Database::Mode::ReadOnly);
    auto select = database.prepare(query);
    select.bind(1, id);
    return select.step() ? select.text(0) : QStringLiteral("<no row>");
}

// Reads the notes from their own table, so what it returns does not depend on whether an episode
// in memory has loaded them.
QString storedNotes(const QString& path, const QUuid& id)
{
    return storedText(path, "SELECT notes FROM EpisodeNotes WHERE episode = ?1", id);
}

} // namespace

TEST(LibraryStore, ALoadLeavesLongNotesInTheStoreAndTheirFirstReadGivesThemWhole)
{
    StoreFolder folder;
    const auto [longID, shortID] = storeLongAndShortNotes(folder.path());
    auto container = ModelContainer::open(folder.path());
    ModelContext& context = container->mainContext();
    const Episode* longOne = context.object<Episode>(longID);
    const Episode* shortOne = context.object<Episode>(shortID);
    ASSERT_TRUE(longOne && shortOne);
    // Asking whether the notes are loaded does not load them, so the state can be checked before
    // the first read.
    EXPECT_FALSE(longOne->isDescriptionLoaded());
    EXPECT_TRUE(shortOne->isDescriptionLoaded());
    EXPECT_EQ(shortOne->episodeDescription(), QStringLiteral("Only a line."));
    // The getter fetches the text from the store on this first call, even through a pointer to
    // const, and the episode keeps it from then on.
    EXPECT_EQ(longOne->episodeDescription(), longNotes(QStringLiteral("long")));
    EXPECT_TRUE(longOne->isDescriptionLoaded());
}

TEST(LibraryStore, NotesReadOnThePoolReachOnlyTheEpisodesStillWithoutThem)
{
    StoreFolder folder;
    const auto [longID, shortID] = storeLongAndShortNotes(folder.path());
    auto container = ModelContainer::open(folder.path());
    ModelContext& context = container->mainContext();
    const Episode* longOne = context.object<Episode>(longID);
    // The reader is made on the thread of the context and handed both episodes. What it needs from
    // them is settled here, as it runs on another thread later.
    const auto reader = context.storedDescriptionsReader({longOne, context.object<Episode>(shortID)});
    ModelContext::StoredDescriptions read;
    // Runs the reader on another thread. The result is a plain local, so it may be looked at only
    // after wait has returned.
    QThread* pool = QThread::create([&] { read = reader(); });
    pool->start();
    pool->wait();
    delete pool;
    // The short notes were loaded with the episode, so there is nothing to read for them, and just
    // the long ones come back.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front().first, longID);
    EXPECT_EQ(read.front().second, longNotes(QStringLiteral("long")));
    // Hands the text over on the context's own thread, which saves the episode from reading the
    // store itself.
    longOne->keepStoredDescription(read.front().second);
    EXPECT_TRUE(longOne->isDescriptionLoaded());
    // Notes given meanwhile win over the stored ones read before.
    Episode* edited = context.object<Episode>(longID);
    // An edit made while the reader was at work must not be overwritten by the older text that
    // arrives after it.
    edited->setEpisodeDescription(QStringLiteral("Edited."));
    edited->keepStoredDescription(longNotes(QStringLiteral("long")));
    EXPECT_EQ(edited->episodeDescription(), QStringLiteral("Edited."));
}

// Every save of an episode whose long notes were never read writes its other fields and keeps
// the stored notes; notes a person gives it, empty ones included, are written.
TEST(LibraryStore, NoSaveLosesNotesThatWereNeverRead)
{
    // One way of saving an episode whose notes are still in the store: act makes the change and
    // saves it.
    struct Road {
        const char* name;
        std::function<void(ModelContext&, Episode&)> act;
        QString expectedNotes; // null: the stored long notes
    };
    // A null expected text and an empty one mean different things here. {} is null and stands for
    // the untouched long notes, while an empty literal is not null and stands for notes that were
    // emptied on purpose.
    const std::vector<Road> roads{
        {"another field saved", [](ModelContext& c, Episode& e) { e.setTitle(QStringLiteral("Renamed")); c.save(); },
         {}},
        {"saved in the background",
         [](ModelContext& c, Episode& e) {
             e.setTitle(QStringLiteral("Renamed"));
             c.saveInBackground();
             c.finishBackgroundSaves();
         },
         {}},
        {"the id changed", [](ModelContext& c, Episode& e) { e.setId(QUuid::createUuid()); c.save(); },
         {}},
        {"saved twice",
         [](ModelContext& c, Episode& e) {
             e.setTitle(QStringLiteral("Renamed"));
             c.save();
             e.setPlaybackPositionSeconds(12);
             c.save();
         },
         {}},
        {"moved to another feed",
         [](ModelContext& c, Episode& e) {
             PodcastFeed* other = c.insert(std::make_unique<PodcastFeed>());
             // The feed is new in the same save, so the episode's row gets a link to a row written
             // along with it, still without its notes having been read.
             e.setFeed(other);
             c.save();
         },
         {}},
        {"emptied by a person",
         [](ModelContext& c, Episode& e) {
             e.setEpisodeDescription(QString());
             c.save();
         },
         QStringLiteral("")},
        {"replaced by a person",
         [](ModelContext& c, Episode& e) {
             e.setEpisodeDescription(QStringLiteral("New notes."));
             c.save();
         },
         QStringLiteral("New notes.")},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        StoreFolder folder;
        const QUuid longID = storeLongAndShortNotes(folder.path()).first;
        QUuid id;
        {
            auto container = ModelContainer::open(folder.path());
            Episode* episode = container->mainContext().object<Episode>(longID);
            ASSERT_TRUE(episode);
            // If the notes were already in memory, the save would have them at hand and the round
            // would show nothing.
            ASSERT_FALSE(episode->isDescriptionLoaded());
            road.act(container->mainContext(), *episode);
            // Taken after the change, since one of the ways gives the episode a new id, and the
            // notes must then be found under that one.
            id = episode->id();
        }
        const QString expected =
            road.expectedNotes.isNull() ? longNotes(QStringLiteral("long")) : road.expectedNotes;
        // The table is checked first and a newly loaded episode after it, so notes that are stored
        // but no longer linked to their episode would also be found out.
        EXPECT_EQ(storedNotes(folder.path(), id), expected);
        auto reopened = ModelContainer::open(folder.path());
        const Episode* episode = reopened->mainContext().object<Episode>(id);
        ASSERT_TRUE(episode);
        EXPECT_EQ(episode->episodeDescription(), expected);
    }
}

// MARK: A store from before the notes had a table of their own

namespace {

// The long notes of the stored library below: over the length the load takes along, in lines that
// differ and carry characters of several scripts.
QString workshopNotes()
{
    // The limit is counted in bytes of UTF-8, not in characters: an accented or Japanese character
    // takes two or three bytes. The result has to agree with the notes in the stored library to
    // the byte, so this text cannot be changed on its own.
    QString notes;
    for (int line = 0; notes.toUtf8().size() <= 20000; ++line) {
        notes += QStringLiteral("Line %1 of the workshop notes: café, 日本の鉋, “quotes”.\n").arg(line);
    }
    return notes;
}

// Asks through the sqlite3 program, independent of the code under test. White space at the ends is
// cut off, so a query without rows gives an empty text.
QString sqliteAnswer(const QString& path, const QString& sql)
{
    const auto result = TestSupport::runProcess(QStringLiteral("sqlite3"), {path, sql});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QString::fromUtf8(result.standardOutput).trimmed();
}

} // namespace

// A library the program wrote while the notes lay in the episodes' rows: a feed of three episodes
// (notes of 20 kB, two lines, none), an episode of no feed and one item's RSS record. Upgraded, it
// keeps every note to the byte (long ones left in the store until read), every link and the
// feed's order; sqlite3 finds the file sound and the notes' byte lengths true.
TEST(LibraryStore, AStoreFromBeforeTheNotesOwnTableKeepsEveryNoteAndLink)
{
    StoreFolder folder;
    QFile dump(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/stores/library-before-notes-table.sql"));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    // The dump creates the old tables and rows in a new file, which is then opened like any
    // library left by an earlier run.
    runSqlite(folder.path(), QString::fromUtf8(dump.readAll()));
    // Notes and ids go by the same index, which is also the order of the episodes in the feed; the
    // fourth belongs to no feed.
    const QString notes[] = {workshopNotes(), QStringLiteral("Two lines.\nThe second one."), QString(),
                             QStringLiteral("An episode of no feed.")};
    const QString ids[] = {QStringLiteral("11111111-1111-4111-8111-111111111111"),
                           QStringLiteral("22222222-2222-4222-8222-222222222222"),
                           QStringLiteral("33333333-3333-4333-8333-333333333333"),
                           QStringLiteral("44444444-4444-4444-8444-444444444444")};
    // The first pass opens the old file and upgrades it; the second opens what the first pass
    // saved. Both must show the same library.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "upgraded" : "saved and opened again");
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        const std::vector<PodcastFeed*> feeds = context.fetch<PodcastFeed>();
        ASSERT_EQ(feeds.size(), 1u);
        ASSERT_EQ(feeds[0]->episodes().size(), 3u);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const Episode* episode = context.object<Episode>(QUuid(ids[i]));
            ASSERT_TRUE(episode);
            EXPECT_EQ(episode->title(), QStringLiteral("Episode %1").arg(i + 1));
            // Each episode has its own length, 60.5, 121, 181.5 and 242 seconds, so values swapped
            // between rows would not go unseen.
            EXPECT_EQ(episode->durationSeconds(), 60.5 * (i + 1));
            EXPECT_EQ(episode->feed(), i < 3 ? feeds[0] : nullptr);
            if (i < 3) {
                EXPECT_EQ(feeds[0]->episodes()[size_t(i)], episode);
            }
            // Just the first episode's notes are over the length a load takes along. This comes
            // before the text is read, as reading it would load it.
            EXPECT_EQ(episode->isDescriptionLoaded(), i != 0);
            EXPECT_EQ(episode->episodeDescription(), notes[i]);
        }
        const Episode* first = context.object<Episode>(QUuid(ids[0]));
        ASSERT_TRUE(first->rssMetadata());
        EXPECT_EQ(first->rssMetadata()->guid(), QStringLiteral("workshop-1"));
        EXPECT_EQ(first->rssMetadata()->htmlDescription(), QStringLiteral("<p>Line 0 of the workshop notes</p>"));
        if (pass == 0) {
            // The pages the notes left are given back: the file holds them once.
            EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA freelist_count;")), QStringLiteral("0"));
            // The title is the one it already has, but a write counts as a change all the same, so
            // this save writes the episode's row in the new layout.
            context.object<Episode>(QUuid(ids[1]))->setTitle(QStringLiteral("Episode 2"));
            context.save();
        }
    }
    EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA foreign_key_check;")), QString());
    // The notes' former column is gone from the episodes' table, so the text cannot exist twice.
    EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("SELECT count(*) FROM pragma_table_info('Episode') "
                                                         "WHERE name = 'episodeDescription';")),
              QStringLiteral("0"));
    EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("SELECT max(version) FROM schema_versions;")),
              QStringLiteral("7"));
    QStringList lengths;
    for (int i = 0; i < 4; ++i) {
        // One expected line per episode, as sqlite3 prints it with '|' between columns: the id,
        // the length in bytes, and 1 for a stored length that is true. Casting to a blob makes
        // SQLite count bytes; the length of a text would count characters.
        lengths << ids[i] + QLatin1Char('|') + QString::number(notes[i].toUtf8().size()) + QStringLiteral("|1");
        EXPECT_EQ(storedNotes(folder.path(), QUuid(ids[i])), notes[i]) << i;
    }
    EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("SELECT episode, byteLength, byteLength = "
                                                         "length(CAST(notes AS BLOB)) FROM EpisodeNotes "
                                                         "ORDER BY episode;")),
              lengths.join(QLatin1Char('\n')));
    // A save may leave a page or two free as its rows move within the file, never as much as
    // the long note fills.
    EXPECT_LT(sqliteAnswer(folder.path(), QStringLiteral("SELECT freelist_count * page_size FROM "
                                                         "pragma_freelist_count, pragma_page_size;"))
                  .toLongLong(),
              notes[0].toUtf8().size());
}

// An upgrade stopped after the notes moved and before the file was rebuilt (the program killed,
// the machine switched off) leaves pages as large as the notes free inside the file; the next
// start rebuilds it, and every note stays whole through both starts.
TEST(LibraryStore, AnUpgradeStoppedBeforeTheFileShrankShrinksItAtTheNextStart)
{
    StoreFolder folder;
    QFile dump(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/stores/library-before-notes-table.sql"));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    // The old library is kept under another name as a master copy, since a start that is not
    // caught in time upgrades the file it was given.
    const QString oldLibrary = folder.folder.filePath(QStringLiteral("old.store"));
    runSqlite(oldLibrary, QString::fromUtf8(dump.readAll()));
    // Four notes of 6 MB, so that rebuilding the file takes long enough to be caught at it.
    runSqlite(oldLibrary, QStringLiteral("UPDATE Episode SET episodeDescription = id || ':' || hex(randomblob(3000000));"));
    // Compares the notes by their SHA3 digests, made by the sqlite3 program, so that megabytes of
    // text need not be passed around. The placeholders take the column, table and order, which
    // differ before and after the upgrade.
    const QString notesDigest = QStringLiteral("SELECT group_concat(hex(sha3(n)), ' ') FROM (SELECT %1 AS n FROM %2 "
                                               "ORDER BY %3);");
    const QString before = sqliteAnswer(oldLibrary, notesDigest.arg(QStringLiteral("episodeDescription"),
                                                                    QStringLiteral("Episode"), QStringLiteral("id")));
    ASSERT_EQ(before.split(QLatin1Char(' ')).size(), 4);

    // The start is killed as soon as the upgrade is seen committed, which is while the file is
    // being rebuilt; a start that finished first is tried again.
    bool caughtRebuilding = false;
    for (int attempt = 0; attempt < 5 && !caughtRebuilding; ++attempt) {
        // The log files of the last attempt go too. SQLite would otherwise take a leftover log for
        // part of the new copy.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            QFile::remove(folder.path() + suffix);
        }
        ASSERT_TRUE(QFile::copy(oldLibrary, folder.path()));
        std::unique_ptr<QProcess> helper(startHelper("LibraryStoreHelper.OpenStoreInItsFolder",
                                                     QStringLiteral("WAVELORE_STORE_OPEN_READONLY"), folder.path(),
                                                     folder.folder.path()));
        ASSERT_TRUE(helper->waitForStarted());
        // Watches the file from outside while the helper upgrades it. Each look uses a new
        // connection, which is closed again before the next step.
        while (helper->state() != QProcess::NotRunning) {
            qint64 version = 0;
            try {
                auto watcher = Platform::Store::Database::open(folder.path(), Platform::Store::Database::Mode::ReadOnly);
                version = watcher.queryInteger("SELECT max(version) FROM schema_versions;");
            } catch (const Platform::Store::DatabaseError&) {
                // not yet readable by a second connection
            }
            // The version is recorded with the move of the notes, so a second connection that sees
            // 6 or more knows the move is committed. The kill follows at once.
            if (version >= 6) {
                helper->kill();
                break;
            }
            // Waits for at most a millisecond, so that the loop neither spins without a pause nor
            // misses the short time in which the file is rebuilt.
            helper->waitForFinished(1);
        }
        helper->waitForFinished();
        // Free pages left in the file mean that the kill came before the rebuild had finished.
        // With none left the helper was too quick, and the next attempt starts over.
        caughtRebuilding = sqliteAnswer(folder.path(), QStringLiteral("PRAGMA freelist_count;")) != QStringLiteral("0");
    }
    ASSERT_TRUE(caughtRebuilding) << "every start finished its upgrade before it could be stopped";
    // The notes are already whole in their new table, before the next start has repaired anything.
    // They are ordered by the same ids as before, so the digests can be compared as one text.
    EXPECT_EQ(sqliteAnswer(folder.path(), notesDigest.arg(QStringLiteral("notes"), QStringLiteral("EpisodeNotes"),
                                                          QStringLiteral("episode"))),
              before);

    // This start has no notes left to move, but it must still see the free pages and rebuild the
    // file.
    ModelContainer::open(folder.path()).reset();
    EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA freelist_count;")), QStringLiteral("0"));
    EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    EXPECT_EQ(sqliteAnswer(folder.path(), notesDigest.arg(QStringLiteral("notes"), QStringLiteral("EpisodeNotes"),
                                                          QStringLiteral("episode"))),
              before);
}

// Removing an episode removes its notes with it, and removing a feed the notes of its episodes:
// no notes are left behind in the file for episodes that are gone.
TEST(LibraryStore, RemovedEpisodesLeaveNoNotesBehind)
{
    StoreFolder folder;
    const auto [longID, shortID] = storeLongAndShortNotes(folder.path());
    // Counted in the table itself, because notes without an episode could not be found by way of
    // the objects.
    const QString stored = QStringLiteral("SELECT count(*) FROM EpisodeNotes;");
    EXPECT_EQ(sqliteAnswer(folder.path(), stored), QStringLiteral("2"));
    {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        Episode* longOne = context.object<Episode>(longID);
        ASSERT_TRUE(longOne);
        // The removal has to work on the store alone: these notes were not loaded, so the context
        // does not hold their text.
        ASSERT_FALSE(longOne->isDescriptionLoaded());
        context.remove(longOne);
        context.save();
    }
    // The one id left is that of the short notes, so the right row went.
    EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("SELECT episode FROM EpisodeNotes;")),
              Platform::Store::uuidText(shortID));
    {
        auto container = ModelContainer::open(folder.path());
        ModelContext& context = container->mainContext();
        // The feed still has one episode, and the notes have to follow through two steps: from the
        // feed to the episode, and from the episode to its notes.
        context.remove(context.fetch<PodcastFeed>().front());
        context.save();
    }
    EXPECT_EQ(sqliteAnswer(folder.path(), stored), QStringLiteral("0"));
    EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA foreign_key_check;")), QString());
}

// A library this program wrote, with pages left free by notes that were replaced, is opened again
// without a byte of its file changed: the one-time upgrade and its rebuild are behind it.
TEST(LibraryStore, ALibraryWrittenByThisProgramIsOpenedAgainUnchanged)
{
    StoreFolder folder;
    const QUuid longID = storeLongAndShortNotes(folder.path()).first;
    {
        auto container = ModelContainer::open(folder.path());
        // The long notes are replaced by a few words, so the pages they filled become free inside
        // the file.
        container->mainContext().object<Episode>(longID)->setEpisodeDescription(QStringLiteral("Short now."));
        container->mainContext().save();
    }
    // The test needs those free pages: without them there would be nothing to tempt the open into
    // a rebuild, and an unchanged file would show little.
    ASSERT_NE(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA freelist_count;")), QStringLiteral("0"));
    const QByteArray before = TestSupport::readFile(folder.path());
    ModelContainer::open(folder.path()).reset();
    EXPECT_EQ(TestSupport::readFile(folder.path()), before);
    // No log file remains after the store has been opened and closed.
    EXPECT_FALSE(QFile::exists(folder.path() + QStringLiteral("-wal")));
}

// MARK: A subscribed item's HTML stays in the store until read

namespace {

// The ids are those of the metadata records, not of their episodes.
struct StoredItems {
    QUuid longItem;  // HTML longer than the load takes along
    QUuid shortItem; // a line of HTML
    QUuid plainItem; // no HTML
};

// A stored feed of three subscribed episodes whose items carry long HTML, short HTML and none.
StoredItems storeItemsWithHTML(const QString& path)
{
    auto container = ModelContainer::open(path);
    ModelContext& context = container->mainContext();
    PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
    // Adds one episode with its record to the feed and returns the record's id. The title serves
    // as the guid too, and an html of none leaves the field unset.
    const auto item = [&](const QString& title, const std::optional<QString>& html) {
        Episode* episode = context.insert(std::make_unique<Episode>());
        episode->setTitle(title);
        episode->setFeed(feed);
        RSSItemMetadata* metadata = context.insert(std::make_unique<RSSItemMetadata>());
        metadata->setGuid(title);
        metadata->setHtmlDescription(html);
        episode->setRssMetadata(metadata);
        return metadata->id();
    };
    // Values in a braced list are evaluated from left to right, so the items enter the feed in the
    // order long, short, plain.
    StoredItems stored{item(QStringLiteral("Long"), QStringLiteral("<p>") + longNotes(QStringLiteral("html")) +
                                                        QStringLiteral("</p>")),
                       item(QStringLiteral("Short"), QStringLiteral("<p>A line.</p>")),
                       item(QStringLiteral("Plain"), std::nullopt)};
    context.save();
    return stored;
}

QString longHTML()
{
    // Has to build the same text as the long item above; the two must be changed together.
    return QStringLiteral("<p>") + longNotes(QStringLiteral("html")) + QStringLiteral("</p>");
}

QString storedHTML(const QString& path, const QUuid& item)
{
    // An item without HTML has no row in this table, so the answer for it is the marker for a
    // missing row.
    return storedText(path, "SELECT html FROM RSSItemNotes WHERE item = ?1", item);
}

} // namespace

// The load leaves a long HTML in the store and takes short ones and none along; the feed's copy
// for its document reads it there, and the first read on the window's thread gives it whole.
TEST(LibraryStore, ALoadLeavesLongItemHTMLInTheStoreAndEveryReaderGetsItWhole)
{
    StoreFolder folder;
    const StoredItems items = storeItemsWithHTML(folder.path());
    auto container = ModelContainer::open(folder.path());
    ModelContext& context = container->mainContext();
    const RSSItemMetadata* longOne = context.object<RSSItemMetadata>(items.longItem);
    const RSSItemMetadata* shortOne = context.object<RSSItemMetadata>(items.shortItem);
    const RSSItemMetadata* plainOne = context.object<RSSItemMetadata>(items.plainItem);
    ASSERT_TRUE(longOne && shortOne && plainOne);
    // The long HTML stays behind. The plain item counts as loaded, because there is nothing in the
    // store left to fetch for it.
    EXPECT_FALSE(longOne->isHtmlDescriptionLoaded());
    EXPECT_TRUE(shortOne->isHtmlDescriptionLoaded());
    EXPECT_TRUE(plainOne->isHtmlDescriptionLoaded());
    EXPECT_EQ(shortOne->htmlDescription(), QStringLiteral("<p>A line.</p>"));
    EXPECT_EQ(plainOne->htmlDescription(), std::nullopt);

    // Asked for all three items, the reader returns just the long one: the other two have nothing
    // waiting in the store.
    const auto reader = context.storedHtmlDescriptionsReader({longOne, shortOne, plainOne});
    ModelContext::StoredDescriptions read;
    QThread* pool = QThread::create([&] { read = reader(); });
    pool->start();
    pool->wait();
    delete pool;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front().first, items.longItem);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts in full.
    EXPECT_TRUE(read.front().second == longHTML());
    // The reader hands out a copy and leaves the item as it was, so the first read below still has
    // to go to the store.
    EXPECT_FALSE(longOne->isHtmlDescriptionLoaded());

    EXPECT_TRUE(longOne->htmlDescription() == longHTML());
    EXPECT_TRUE(longOne->isHtmlDescriptionLoaded());
}

// Every save of an item whose long HTML was never read writes its other fields and keeps the
// stored HTML; HTML a person gives it, or takes away, is written; an item that goes takes its
// HTML with it.
TEST(LibraryStore, NoSaveLosesItemHTMLThatWasNeverRead)
{
    // One way of changing and saving an item, as in the test of the episodes' notes; here the
    // change may also reach the item through its episode.
    struct Road {
        const char* name;
        std::function<void(ModelContext&, RSSItemMetadata&)> act;
        QString expected; // null: the stored long HTML
    };
    // The same marker that storedText returns when the query finds no row.
    const QString noRow = QStringLiteral("<no row>");
    const std::vector<Road> roads{
        {"another field saved", [](ModelContext& c, RSSItemMetadata& m) { m.setAuthor(QStringLiteral("A")); c.save(); },
         {}},
        {"saved in the background",
         [](ModelContext& c, RSSItemMetadata& m) {
             m.setAuthor(QStringLiteral("A"));
             c.saveInBackground();
             c.finishBackgroundSaves();
         },
         {}},
        {"the item's id changed", [](ModelContext& c, RSSItemMetadata& m) { m.setId(QUuid::createUuid()); c.save(); },
         {}},
        {"the episode's id changed",
         [](ModelContext& c, RSSItemMetadata& m) {
             // The item's own fields are not touched. Its row names the episode, so the new id has
             // to reach that link while the HTML stays under the item's unchanged id.
             m.episode()->setId(QUuid::createUuid());
             c.save();
         },
         {}},
        {"the episode moved to another feed",
         [](ModelContext& c, RSSItemMetadata& m) {
             m.episode()->setFeed(c.insert(std::make_unique<PodcastFeed>()));
             c.save();
         },
         {}},
        {"saved twice",
         [](ModelContext& c, RSSItemMetadata& m) {
             m.setAuthor(QStringLiteral("A"));
             c.save();
             m.setLink(QStringLiteral("https://example.com/1"));
             c.save();
         },
         {}},
        {"taken away by a person",
         [](ModelContext& c, RSSItemMetadata& m) {
             // HTML that is taken away leaves no row, whereas notes that are emptied keep a row
             // with an empty text.
             m.setHtmlDescription(std::nullopt);
             c.save();
         },
         noRow},
        {"replaced by a person",
         [](ModelContext& c, RSSItemMetadata& m) {
             m.setHtmlDescription(QStringLiteral("<p>New</p>"));
             c.save();
         },
         QStringLiteral("<p>New</p>")},
        {"removed with its episode",
         [](ModelContext& c, RSSItemMetadata& m) {
             // The item goes because its episode goes. Its id is still read from it after the
             // save, to look for HTML left behind.
             c.remove(m.episode());
             c.save();
         },
         noRow},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        StoreFolder folder;
        const QUuid longID = storeItemsWithHTML(folder.path()).longItem;
        QUuid id;
        {
            auto container = ModelContainer::open(folder.path());
            RSSItemMetadata* item = container->mainContext().object<RSSItemMetadata>(longID);
            ASSERT_TRUE(item);
            // Makes sure that the HTML is still in the store alone when the change is made.
            ASSERT_FALSE(item->isHtmlDescriptionLoaded());
            road.act(container->mainContext(), *item);
            // Read after the change, as one of the ways gives the item a new id.
            id = item->id();
        }
        const QString expected = road.expected.isNull() ? longHTML() : road.expected;
        EXPECT_TRUE(storedHTML(folder.path(), id) == expected);
        EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA foreign_key_check;")), QString());
        auto reopened = ModelContainer::open(folder.path());
        const RSSItemMetadata* item = reopened->mainContext().object<RSSItemMetadata>(id);
        // Two endings are right when no row is expected: the item itself is gone, or it is there
        // and has no HTML.
        if (expected == noRow) {
            EXPECT_TRUE(!item || item->htmlDescription() == std::nullopt);
        } else {
            ASSERT_TRUE(item);
            EXPECT_TRUE(item->htmlDescription() == expected);
        }
    }
}

namespace {

// Each stored text's SHA3 digest in its owner's order, read by sqlite3 from wherever the file's
// layout keeps it: the owner's own column before the upgrade, the table of its own after it.
QString storedDigests(const QString& path, const char* owner, const char* formerColumn, const char* table,
                      const char* key, const char* text)
{
    // The former column tells the layout: if the owner's table no longer has it, the texts have
    // moved. Asking the file and not its version number keeps this independent of the upgrade
    // being tested.
    const bool moved = sqliteAnswer(path, QStringLiteral("SELECT count(*) FROM pragma_table_info('%1') WHERE name = '%2';")
                                              .arg(QString::fromUtf8(owner), QString::fromUtf8(formerColumn))) ==
                       QStringLiteral("0");
    // Each entry is the owner's id, a colon and the digest, sorted by id, so both layouts yield
    // the same text for the same contents. The old layout skips rows without a text, because these
    // have no row in the new table.
    const QString sql = moved ? QStringLiteral("SELECT group_concat(d, ' ') FROM (SELECT %1 || ':' || hex(sha3(%2)) AS d "
                                               "FROM %3 ORDER BY %1);")
                                    .arg(QString::fromUtf8(key), QString::fromUtf8(text), QString::fromUtf8(table))
                              : QStringLiteral("SELECT group_concat(d, ' ') FROM (SELECT id || ':' || hex(sha3(%1)) AS d "
                                               "FROM %2 WHERE %1 IS NOT NULL ORDER BY id);")
                                    .arg(QString::fromUtf8(formerColumn), QString::fromUtf8(owner));
    return sqliteAnswer(path, sql);
}

QString htmlDigests(const QString& path)
{
    return storedDigests(path, "RSSItemMetadata", "htmlDescription", "RSSItemNotes", "item", "html");
}

QString notesDigests(const QString& path)
{
    return storedDigests(path, "Episode", "episodeDescription", "EpisodeNotes", "episode", "notes");
}

} // namespace

// A library from before the items' HTML had a table of its own, whose start is killed at each
// point of its upgrade (while the notes move, while the HTML moves, while the file is rebuilt),
// keeps every byte of every note and every HTML at the kill and after the next start, which
// finishes the upgrade and gives the file's free pages back.
TEST(LibraryStore, AnUpgradeKilledAtAnyPointKeepsEveryByteOfNotesAndItemHTML)
{
    StoreFolder folder;
    QFile dump(TestSupport::sourceDir() + QStringLiteral("/tests/fixtures/stores/library-before-notes-table.sql"));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QString oldLibrary = folder.folder.filePath(QStringLiteral("old.store"));
    runSqlite(oldLibrary, QString::fromUtf8(dump.readAll()));
    // Every episode a subscribed item: one item of short HTML, one of none, two of 4 MB; notes of 4 MB.
    runSqlite(oldLibrary,
              QStringLiteral("INSERT INTO RSSItemMetadata (id, guid, htmlDescription, episode) VALUES "
                             "('66666666-6666-4666-8666-666666666666', 'workshop-2', NULL, "
                             "'22222222-2222-4222-8222-222222222222'), "
                             "('77777777-7777-4777-8777-777777777777', 'workshop-3', NULL, "
                             "'33333333-3333-4333-8333-333333333333'), "
                             "('88888888-8888-4888-8888-888888888888', 'workshop-4', NULL, "
                             "'44444444-4444-4444-8444-444444444444');"
                             "UPDATE RSSItemMetadata SET htmlDescription = '<p>' || id || ' ' || "
                             "hex(randomblob(2000000)) || ' café 日本</p>' WHERE guid IN ('workshop-3', 'workshop-4');"
                             "UPDATE Episode SET episodeDescription = id || ':' || hex(randomblob(2000000));"));
    // Taken from the master copy before any start has touched it; each later state is compared
    // with these two texts.
    const QString notesBefore = notesDigests(oldLibrary);
    const QString htmlBefore = htmlDigests(oldLibrary);
    ASSERT_EQ(notesBefore.split(QLatin1Char(' ')).size(), 4);
    // Four items, one of them without HTML, leave three digests. A wrong count would mean that the
    // library was not set up as the points below need it.
    ASSERT_EQ(htmlBefore.split(QLatin1Char(' ')).size(), 3);

    // reached is asked while the helper runs and decides when to kill it; landed is asked after
    // the kill. The two can differ, as the helper may get further between the look and the kill.
    struct Point {
        const char* name;
        std::function<bool(qint64 version, qint64 logBytes)> reached;
        std::function<bool(const QString& path)> landed; // the kill left the upgrade at this point
    };
    // Read by the sqlite3 program after the helper has ended, so it shows what was really
    // committed.
    const auto version = [](const QString& path) {
        return sqliteAnswer(path, QStringLiteral("SELECT max(version) FROM schema_versions;")).toLongLong();
    };
    // The first point cannot be seen by the version, as the move is not committed yet. It is told
    // by the log instead: four notes of 4 MB make some 16 MB, so 8 MB in the log means the move is
    // about half done. A kill there must leave version 5, with the unfinished move undone. The
    // later points go by versions 6 and 7, each committed when its step is complete.
    const std::vector<Point> points{
        {"while the notes move", [](qint64 v, qint64 log) { return v < 6 && log > 8 * 1000 * 1000; },
         [&](const QString& path) { return version(path) == 5; }},
        {"while the HTML moves", [](qint64 v, qint64) { return v >= 6; },
         [&](const QString& path) { return version(path) == 6; }},
        {"while the file is rebuilt", [](qint64 v, qint64) { return v >= 7; },
         [&](const QString& path) {
             // Version 7 alone is not enough: a finished rebuild has the same version, and just
             // the free pages tell that it was cut short.
             return version(path) == 7 &&
                    sqliteAnswer(path, QStringLiteral("PRAGMA freelist_count;")) != QStringLiteral("0");
         }},
    };
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        bool landed = false;
        // Up to five tries for each point, because the kill depends on timing.
        for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                // The main file and both side files go, so that no log of a killed start is
                // applied to the new copy.
                QFile::remove(folder.path() + suffix);
            }
            ASSERT_TRUE(QFile::copy(oldLibrary, folder.path()));
            std::unique_ptr<QProcess> helper(startHelper("LibraryStoreHelper.OpenStoreInItsFolder",
                                                         QStringLiteral("WAVELORE_STORE_OPEN_READONLY"), folder.path(),
                                                         folder.folder.path()));
            ASSERT_TRUE(helper->waitForStarted());
            while (helper->state() != QProcess::NotRunning) {
                // Stays 0 while the file cannot be read by a second connection, so a point that
                // needs version 6 or 7 is not taken as reached by mistake.
                qint64 applied = 0;
                try {
                    auto watcher =
                        Platform::Store::Database::open(folder.path(), Platform::Store::Database::Mode::ReadOnly);
                    applied = watcher.queryInteger("SELECT max(version) FROM schema_versions;");
                } catch (const Platform::Store::DatabaseError&) {
                    // not yet readable by a second connection
                }
                // The size is 0 while there is no log, so the first point waits until the log has
                // grown.
                if (point.reached(applied, QFileInfo(folder.path() + QStringLiteral("-wal")).size())) {
                    helper->kill();
                    break;
                }
                helper->waitForFinished(1);
            }
            helper->waitForFinished();
            landed = point.landed(folder.path());
            // Checked on each attempt, whether or not it was killed at the point aimed at: at no
            // moment may a kill damage the file or lose a text.
            EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
            EXPECT_EQ(notesDigests(folder.path()), notesBefore);
            EXPECT_EQ(htmlDigests(folder.path()), htmlBefore);
        }
        EXPECT_TRUE(landed) << "every start went past this point before it could be stopped";

        {
            // An ordinary start on the file the kill left. It has to finish whatever steps remain,
            // and the item's long HTML must then be left in the store until it is read.
            auto container = ModelContainer::open(folder.path());
            const RSSItemMetadata* longItem =
                container->mainContext().object<RSSItemMetadata>(QUuid(QStringLiteral("88888888-8888-4888-8888-888888888888")));
            ASSERT_TRUE(longItem);
            EXPECT_FALSE(longItem->isHtmlDescriptionLoaded());
            // The last characters of the text are several bytes long each, so a text cut short or
            // split inside a character would not end this way.
            EXPECT_TRUE(longItem->htmlDescription()->endsWith(QStringLiteral(" café 日本</p>")));
        }
        // From here on the three points have to end alike: version 7, no free pages and a sound
        // file with no broken links.
        EXPECT_EQ(version(folder.path()), 7);
        EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA freelist_count;")), QStringLiteral("0"));
        EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
        EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("PRAGMA foreign_key_check;")), QString());
        // Counts the rows whose recorded length differs from the length of their HTML in bytes;
        // there must be none.
        EXPECT_EQ(sqliteAnswer(folder.path(), QStringLiteral("SELECT count(*) FROM RSSItemNotes WHERE byteLength != "
                                                             "length(CAST(html AS BLOB));")),
                  QStringLiteral("0"));
        // The digests now come from the new tables and still equal those of the old columns, so
        // nothing was changed by the kill or by the start that finished the upgrade.
        EXPECT_EQ(notesDigests(folder.path()), notesBefore);
        EXPECT_EQ(htmlDigests(folder.path()), htmlBefore);
    }
}
