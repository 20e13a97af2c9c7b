#include "Wavelore/Models/LibraryStore.h"
#include "Wavelore/Models/LibraryDates.h"

#include "Wavelore/Models/ModelContext.h"

#include "Platform/Store/Migrations.h"
#include "Platform/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

#include <unistd.h>

namespace Wavelore {

using Platform::Store::Database;
using Platform::Store::DatabaseError;
using Platform::Store::Migration;
using Platform::Store::Statement;

namespace {

// Marks the file as ours in its header ("WAVL"), so a foreign SQLite file is recognised.
constexpr qint64 kApplicationId = 0x5741564C;

// The schema as it was first written. Later changes are new steps, never edits of this one.
const char* const kSchemaVersion1 = R"sql(
CREATE TABLE PodcastFeed (
    id TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL DEFAULT '',
    feedDescription TEXT NOT NULL DEFAULT '',
    artworkFileName TEXT,
    sourceArtworkURL TEXT,
    hasCustomArtwork INTEGER NOT NULL DEFAULT 0,
    slug TEXT NOT NULL DEFAULT '',
    author TEXT NOT NULL DEFAULT '',
    itunesCategory TEXT NOT NULL DEFAULT '',
    itunesType TEXT NOT NULL DEFAULT 'episodic',
    language TEXT NOT NULL DEFAULT 'en-US',
    createdAt REAL NOT NULL DEFAULT ((julianday('now') - 2440587.5) * 86400.0),
    updatedAt REAL NOT NULL DEFAULT ((julianday('now') - 2440587.5) * 86400.0),
    sortIndex REAL NOT NULL DEFAULT 0,
    isOnline INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE Episode (
    id TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL DEFAULT '',
    episodeDescription TEXT NOT NULL DEFAULT '',
    sourceKindRaw TEXT NOT NULL DEFAULT 'localFile',
    sourceURL TEXT,
    sourceIdentifier TEXT,
    youtubeURL TEXT,
    channelName TEXT,
    durationSeconds REAL NOT NULL DEFAULT 0,
    playbackPositionSeconds REAL NOT NULL DEFAULT 0,
    thumbnailFileName TEXT,
    thumbnailAspectRatio REAL NOT NULL DEFAULT 1.0,
    audioFileName TEXT,
    audioByteLength INTEGER NOT NULL DEFAULT 0,
    videoFileName TEXT,
    videoByteLength INTEGER NOT NULL DEFAULT 0,
    createdAt REAL NOT NULL DEFAULT ((julianday('now') - 2440587.5) * 86400.0),
    updatedAt REAL NOT NULL DEFAULT ((julianday('now') - 2440587.5) * 86400.0),
    publishedAt REAL NOT NULL DEFAULT ((julianday('now') - 2440587.5) * 86400.0),
    expiresAt REAL DEFAULT ((julianday('now') - 2440587.5) * 86400.0 + 2592000.0),
    autoDeleteEnabled INTEGER NOT NULL DEFAULT 1,
    originalExpiresAt REAL,
    originalRemoved INTEGER NOT NULL DEFAULT 0,
    sponsorCheckedAt REAL,
    isHiddenFromRSS INTEGER NOT NULL DEFAULT 0,
    rssReleaseAt REAL,
    language TEXT,
    hasOriginalChapters INTEGER NOT NULL DEFAULT 0,
    feed TEXT REFERENCES PodcastFeed (id) ON DELETE CASCADE ON UPDATE CASCADE,
    feedPosition INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX EpisodeByFeed ON Episode (feed);
CREATE TABLE ChannelSubscription (
    id TEXT NOT NULL UNIQUE,
    sourceKindRaw TEXT NOT NULL DEFAULT 'youtube',
    channelURL TEXT NOT NULL DEFAULT '',
    channelIdentifier TEXT,
    channelName TEXT NOT NULL DEFAULT '',
    preferredFormatRaw TEXT NOT NULL DEFAULT 'audio',
    isEnabled INTEGER NOT NULL DEFAULT 0,
    lastSyncedAt REAL,
    createdAt REAL NOT NULL DEFAULT ((julianday('now') - 2440587.5) * 86400.0),
    baselineVideoIDsRaw TEXT,
    rssDescription TEXT,
    rssAuthor TEXT,
    rssLink TEXT,
    rssArtworkURL TEXT,
    rssHasVideo INTEGER NOT NULL DEFAULT 0,
    itunesCollectionID INTEGER,
    feed TEXT REFERENCES PodcastFeed (id) ON DELETE CASCADE ON UPDATE CASCADE,
    feedPosition INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX ChannelSubscriptionByFeed ON ChannelSubscription (feed);
CREATE TABLE RSSItemMetadata (
    id TEXT NOT NULL UNIQUE,
    guid TEXT NOT NULL DEFAULT '',
    itunesTitle TEXT,
    itunesEpisodeNumber INTEGER,
    itunesSeasonNumber INTEGER,
    itunesEpisodeType TEXT,
    itunesSubtitle TEXT,
    author TEXT,
    link TEXT,
    htmlDescription TEXT,
    episodeImageURL TEXT,
    episode TEXT REFERENCES Episode (id) ON DELETE CASCADE ON UPDATE CASCADE
);
CREATE INDEX RSSItemMetadataByEpisode ON RSSItemMetadata (episode);
)sql";

// The subscription's baseline was first stored as "baselineVideoIDsRaw"; it holds RSS item
// guids as well, so the column carries the property's name now.
void renameBaselineColumn(Database& database)
{
    if (database.hasColumn(QStringLiteral("ChannelSubscription"), QStringLiteral("baselineVideoIDsRaw"))) {
        database.execute("ALTER TABLE ChannelSubscription RENAME COLUMN baselineVideoIDsRaw TO baselineSourceIDsRaw;");
    }
}

// A feed's podcast GUID is kept once it is made, so that hosting set up later cannot change it.
void addFeedPodcastGuidColumn(Database& database)
{
    if (!database.hasColumn(QStringLiteral("PodcastFeed"), QStringLiteral("podcastGuid"))) {
        database.execute("ALTER TABLE PodcastFeed ADD COLUMN podcastGuid TEXT;");
    }
}

// A video fetched after its episode's sound may differ in length from it; each file's length is kept.
void addEpisodeVideoDurationColumn(Database& database)
{
    if (!database.hasColumn(QStringLiteral("Episode"), QStringLiteral("videoDurationSeconds"))) {
        database.execute("ALTER TABLE Episode ADD COLUMN videoDurationSeconds REAL NOT NULL DEFAULT 0;");
    }
}

// An episode's chapter list, kept with the episode it belongs to (JSON; none until made).
void addEpisodeChapterListColumn(Database& database)
{
    if (!database.hasColumn(QStringLiteral("Episode"), QStringLiteral("chapterList"))) {
        database.execute("ALTER TABLE Episode ADD COLUMN chapterList TEXT;");
    }
}

// A text that runs to megabytes, kept in a table of its own beside its owner's row.
struct LongTextTable {
    const char* table; // the texts' table
    const char* key;   // its column naming the owner's row (unique)
    const char* text;  // its column holding the text
    const char* owner; // the owners' table
};

const LongTextTable kEpisodeNotes{"EpisodeNotes", "episode", "notes", "Episode"};
const LongTextTable kItemHTML{"RSSItemNotes", "item", "html", "RSSItemMetadata"};

const LongTextTable& longTextTable(LibraryStore::LongText text)
{
    return text == LibraryStore::LongText::itemHTML ? kItemHTML : kEpisodeNotes;
}

// An episode's notes, and a subscribed item's HTML beside them, run to megabytes. In their
// owner's row they lay between its other columns, so that reaching the columns after them meant
// passing over every page they fill, and loading the library read each of them whole. In a table
// of their own, keyed by the owner, loading the owners never touches them; the byte length kept
// beside them (where SQLite finds it without reading the text) tells the load which are short
// enough to take along. An owner without a row of text has none.
void moveToATableOfItsOwn(Database& database, const LongTextTable& moved, const char* formerColumn)
{
    const QString table = QString::fromUtf8(moved.table);
    const QString owner = QString::fromUtf8(moved.owner);
    const QString column = QString::fromUtf8(formerColumn);
    if (!database.hasTable(table)) {
        const QByteArray create = QStringLiteral("CREATE TABLE %1 (\n"
                                                 "    %2 TEXT NOT NULL UNIQUE REFERENCES %3 (id) ON DELETE CASCADE "
                                                 "ON UPDATE CASCADE,\n"
                                                 "    byteLength INTEGER NOT NULL DEFAULT 0,\n"
                                                 "    %4 TEXT NOT NULL DEFAULT ''\n"
                                                 ");")
                                      .arg(table, QString::fromUtf8(moved.key), owner, QString::fromUtf8(moved.text))
                                      .toUtf8();
        database.execute(create.constData());
    }
    if (database.hasColumn(owner, column)) {
        // The rebuild of the file that follows (returnPagesOfMovedNotes) is recorded as owed in the
        // same step, so that a start stopped before it leaves it to the next start.
        const QByteArray move =
            QStringLiteral("INSERT INTO %1 (%2, byteLength, %3)\n"
                           "    SELECT id, length(CAST(%5 AS BLOB)), %5 FROM %4 WHERE %5 IS NOT NULL ORDER BY rowid;\n"
                           "ALTER TABLE %4 DROP COLUMN %5;\n"
                           "CREATE TABLE IF NOT EXISTS StoreUpkeep (task TEXT NOT NULL UNIQUE);\n"
                           "INSERT OR IGNORE INTO StoreUpkeep (task) VALUES ('returnPagesOfMovedNotes');\n")
                .arg(table, QString::fromUtf8(moved.key), QString::fromUtf8(moved.text), owner, column)
                .toUtf8();
        database.execute(move.constData());
    }
}

void moveEpisodeNotesToTheirOwnTable(Database& database)
{
    moveToATableOfItsOwn(database, kEpisodeNotes, "episodeDescription");
}

// The publisher's HTML of a subscribed item is as long as the episode's notes made from it.
void moveItemHTMLToItsOwnTable(Database& database)
{
    moveToATableOfItsOwn(database, kItemHTML, "htmlDescription");
}

constexpr int kNotesTableVersion = 6;

// Whether the rebuild below is owed.
bool compactionOwed(Database& database)
{
    return database.hasTable(QStringLiteral("StoreUpkeep")) &&
           database.queryInteger("SELECT count(*) FROM StoreUpkeep WHERE task = 'returnPagesOfMovedNotes';") > 0;
}

// Moving the notes leaves the pages they filled in the episodes' rows free inside the file, as
// large as the notes themselves; the file is rebuilt once so that it shrinks back. A store that
// cannot be rebuilt now (no room on the disk, say) works as it is and reuses those pages. A start
// that ends before the rebuild is done (the program killed meanwhile) leaves it owed, and the
// next start does it.
void returnPagesOfMovedNotes(Database& database)
{
    if (database.path() == QStringLiteral(":memory:") || !compactionOwed(database)) {
        return;
    }
    try {
        if (database.queryInteger("PRAGMA freelist_count;") > 0) {
            database.execute("VACUUM;");
        }
    } catch (const DatabaseError& error) {
        Platform::logLine(QStringLiteral("Wavelore compacting the library store failed for %1: %2")
                              .arg(database.path(), error.message()));
    }
    try {
        database.execute("DELETE FROM StoreUpkeep WHERE task = 'returnPagesOfMovedNotes';");
    } catch (const DatabaseError& error) {
        Platform::logLine(QStringLiteral("Wavelore recording the library store's compaction failed for %1: %2")
                              .arg(database.path(), error.message()));
    }
}

const std::vector<Migration>& migrations()
{
    static const std::vector<Migration> all{
        {1, [](Database& database) { database.execute(kSchemaVersion1); }},
        {2, renameBaselineColumn},
        {3, addFeedPodcastGuidColumn},
        {4, addEpisodeVideoDurationColumn},
        {5, addEpisodeChapterListColumn},
        {kNotesTableVersion, moveEpisodeNotesToTheirOwnTable},
        {7, moveItemHTMLToItsOwnTable},
    };
    return all;
}

Platform::Error storeError(const QString& reason)
{
    return Platform::waveloreError(reason);
}

Platform::Error damagedStoreError(const QString& path, const QString& detail);

// Reads the header and the schema without writing anything; throws for a foreign file. False
// for an empty database, which is ours to set up.
bool checkOwnership(Database& database)
{
    const qint64 applicationId = database.queryInteger("PRAGMA application_id;");
    const qint64 objectCount = database.queryInteger("SELECT count(*) FROM sqlite_schema;");
    if (objectCount == 0) {
        return false;
    }
    const bool looksLikeOurs = applicationId == kApplicationId ||
                               (applicationId == 0 && database.hasTable(QStringLiteral("schema_versions")) &&
                                database.hasTable(QStringLiteral("PodcastFeed")));
    if (!looksLikeOurs) {
        throw storeError(QStringLiteral("The file %1 is not a Wavelore store.").arg(database.path()));
    }
    return true;
}

// Reads every page; throws for a damaged file.
void checkPages(Database& database)
{
    const QString verdict = database.queryText("PRAGMA quick_check;");
    if (verdict != QStringLiteral("ok")) {
        throw damagedStoreError(database.path(), verdict);
    }
}

// A file that is refused (damaged, another program's, a newer program's) stays exactly as it
// was, and so does what an earlier run left in its write-ahead log: closing the connection does
// not copy the log into the file.
void keepFileAsItIs(Database& database)
{
    sqlite3_db_config(database.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// Whether opening leaves the file exactly as it is: already logging ahead, marked as ours, every
// schema step applied and no compaction owed.
bool opensWithoutWriting(Database& database)
{
    if (database.queryText("PRAGMA journal_mode;") != QStringLiteral("wal") ||
        database.queryInteger("PRAGMA application_id;") != kApplicationId ||
        !database.hasTable(QStringLiteral("schema_versions")) || compactionOwed(database)) {
        return false;
    }
    Statement applied = database.prepare("SELECT 1 FROM schema_versions WHERE version = ?1");
    for (const Migration& migration : migrations()) {
        applied.reset();
        applied.bind(1, migration.version);
        if (!applied.step()) {
            return false;
        }
    }
    return true;
}

// SQLite's own words name neither the file nor a way out; the person starting the program
// needs both. The file itself is left as it is in every case.
Platform::Error damagedStoreError(const QString& path, const QString& detail)
{
    // The write-ahead log an earlier run left beside the file is kept too; a backup put back while it
    // stays would have that log replayed over it, so the way out names it.
    return storeError(QStringLiteral("The library store %1 is damaged and cannot be read (%2). Quit Wavelore, move "
                                     "the file, with the files beside it whose names end in “-wal” and "
                                     "“-shm”, somewhere else or put back a copy from a backup in their "
                                     "place, and start Wavelore again.")
                          .arg(path, detail));
}

std::optional<Platform::Error> explainedOpenFailure(const QString& path, const DatabaseError& error)
{
    const int primary = error.code() & 0xff;
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    const bool writeFailure =
        primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || primary == SQLITE_IOERR;
    if (writeFailure && ::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        return storeError(QStringLiteral("The folder %1 is not writable, so the library store %2 cannot be opened. "
                                         "Allow writing to the folder and start Wavelore again.")
                              .arg(folder, path));
    }
    if (writeFailure && file.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0) {
        return storeError(QStringLiteral("The library store %1 is read-only. Allow writing to the file and start "
                                         "Wavelore again.")
                              .arg(path));
    }
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        return damagedStoreError(path, QString::fromUtf8(sqlite3_errstr(error.code())));
    }
    return std::nullopt;
}

// MARK: Reading and binding values

// A column's value as it is written: taken on the main thread (a text shares its characters,
// nothing long is copied or converted there) and bound on the thread that writes the store.
using StoredValue = std::variant<std::monostate, qint64, double, QString>;

StoredValue storedValue(const QString& v)
{
    return v;
}
StoredValue storedValue(qint64 v)
{
    return v;
}
StoredValue storedValue(bool v)
{
    return qint64(v ? 1 : 0);
}
StoredValue storedValue(double v)
{
    return v;
}
StoredValue storedValue(const QDateTime& v)
{
    return Statement::secondsSince1970(v);
}
StoredValue storedValue(const QUuid& v)
{
    return Platform::Store::uuidText(v);
}
// Languages by their raw value.
StoredValue storedValue(FeedLanguage v)
{
    return rawValue(v);
}
// A chapter list as JSON text; an empty one as nothing.
StoredValue storedValue(const EpisodeChapters& v)
{
    const QByteArray json = v.toJson();
    return json.isEmpty() ? StoredValue() : StoredValue(QString::fromUtf8(json));
}
template <typename T> StoredValue storedValue(const std::optional<T>& v)
{
    return v ? storedValue(*v) : StoredValue();
}

void bindStored(Statement& s, int i, const StoredValue& v)
{
    std::visit(
        [&s, i](const auto& value) {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::monostate>) {
                s.bindNull(i);
            } else {
                s.bind(i, value);
            }
        },
        v);
}

// A large library holds the same short texts over and over: source kinds, channel names, file
// names, languages. While it loads, each distinct one is kept once and every object that holds
// it shares that copy, which saves an allocation per field and row.
class SharedTexts {
public:
    QString shared(QString text)
    {
        if (text.isEmpty() || text.size() > kLongestShared) {
            return text;
        }
        const auto known = m_texts.constFind(text);
        if (known != m_texts.constEnd()) {
            return *known;
        }
        m_texts.insert(text);
        return text;
    }

private:
    // Longer texts (titles, descriptions) are rarely the same twice.
    static constexpr qsizetype kLongestShared = 40;
    QSet<QString> m_texts;
};

// The texts of the load under way on this thread; none outside LibraryStore::load.
thread_local SharedTexts* t_sharedTexts = nullptr;

QString sharedText(QString text)
{
    return t_sharedTexts ? t_sharedTexts->shared(std::move(text)) : text;
}

void readValue(const Statement& s, int i, QString& v)
{
    v = sharedText(s.text(i));
}
void readValue(const Statement& s, int i, std::optional<QString>& v)
{
    v = s.isNull(i) ? std::nullopt : std::optional<QString>(sharedText(s.text(i)));
}
void readValue(const Statement& s, int i, qint64& v)
{
    v = s.integer(i);
}
void readValue(const Statement& s, int i, std::optional<qint64>& v)
{
    v = s.optionalInteger(i);
}
void readValue(const Statement& s, int i, double& v)
{
    v = s.real(i);
}
void readValue(const Statement& s, int i, bool& v)
{
    v = s.boolean(i);
}
// A stored list that cannot be read counts as none; the processing makes it again from the files.
void readValue(const Statement& s, int i, EpisodeChapters& v)
{
    if (s.isNull(i)) {
        v = {};
        return;
    }
    const std::optional<EpisodeChapters> read = EpisodeChapters::fromJson(s.text(i).toUtf8());
    if (!read) {
        Platform::logLine(QStringLiteral("Wavelore library store: a stored chapter list could not be read; it is made "
                                         "again from the episode's files."));
    }
    v = read.value_or(EpisodeChapters{});
}
// Dates outside the library's range read as absent (an invalid date where the field cannot be
// empty); load() logs how many there were, once. The value read last was such a date when
// t_unreadableValue is set: its row keeps the stored value until the field gets a new one.
thread_local qint64 t_datesOutOfRange = 0;
thread_local bool t_unreadableValue = false;

std::optional<QDateTime> storedDate(const Statement& s, int i)
{
    // A text or bytes where a number belongs would read as the number 0, 1970's first second.
    std::optional<QDateTime> date = s.optionalDate(i);
    if (date && (!s.isNumber(i) || !isWithinLibraryRange(*date))) {
        ++t_datesOutOfRange;
        t_unreadableValue = true;
        return std::nullopt;
    }
    return date;
}
void readValue(const Statement& s, int i, QDateTime& v)
{
    v = storedDate(s, i).value_or(QDateTime());
}
void readValue(const Statement& s, int i, std::optional<QDateTime>& v)
{
    v = storedDate(s, i);
}
// Whether a field still holds what an unreadable stored value reads as. Only dates can be
// unreadable.
template <typename T> constexpr bool canBeUnreadable = false;
template <> constexpr bool canBeUnreadable<QDateTime> = true;
template <> constexpr bool canBeUnreadable<std::optional<QDateTime>> = true;
bool holdsUnreadValue(const QDateTime& v)
{
    return !v.isValid();
}
bool holdsUnreadValue(const std::optional<QDateTime>& v)
{
    return !v;
}

// A language this program does not know reads as the default of the field: english for a
// feed, none (the feed's language) for an episode.
void readValue(const Statement& s, int i, FeedLanguage& v)
{
    v = fromRawValue<FeedLanguage>(s.text(i)).value_or(FeedLanguage::english);
}
void readValue(const Statement& s, int i, std::optional<FeedLanguage>& v)
{
    v = s.isNull(i) ? std::nullopt : fromRawValue<FeedLanguage>(s.text(i));
}

} // namespace

// MARK: Tables

// Column tables of the four models, in schema order. `id` is always the first column; the
// relationship columns (the owner's id, the position in its collection) follow the stored
// properties.
struct LibrarySchema {
    template <typename M> struct Column {
        const char* name;
        std::function<StoredValue(const M&)> value;
        std::function<void(const Statement&, int, M&)> read;
        // For a column whose stored value may be unreadable: whether the field still holds what
        // such a value reads as. None for the other columns.
        std::function<bool(const M&)> holdsUnreadValue = {};
        // What the load selects for the column, when not the column itself.
        QByteArray selected = {};
    };

    template <typename M, typename T> static Column<M> column(const char* name, T M::*member)
    {
        Column<M> made{name, [member](const M& m) { return storedValue(m.*member); },
                       [member](const Statement& s, int i, M& m) { readValue(s, i, m.*member); }};
        if constexpr (canBeUnreadable<T>) {
            made.holdsUnreadValue = [member](const M& m) { return Wavelore::holdsUnreadValue(m.*member); };
        }
        return made;
    }

    template <typename M> static Column<M> idColumn()
    {
        return {"id", [](const M& m) { return storedValue(m.id()); },
                [](const Statement& s, int i, M& m) { m.m_id = s.uuid(i); }};
    }

    template <typename M> struct Table {
        const char* name;
        std::vector<Column<M>> columns;
        std::vector<const char*> relationColumns;
    };

    static const Table<PodcastFeed>& feeds()
    {
        using F = PodcastFeed;
        static const Table<F> table{
            "PodcastFeed",
            {idColumn<F>(), column("title", &F::m_title), column("feedDescription", &F::m_feedDescription),
             column("artworkFileName", &F::m_artworkFileName), column("sourceArtworkURL", &F::m_sourceArtworkURL),
             column("hasCustomArtwork", &F::m_hasCustomArtwork), column("slug", &F::m_slug),
             column("author", &F::m_author), column("itunesCategory", &F::m_itunesCategory),
             column("itunesType", &F::m_itunesType), column("language", &F::m_language),
             column("createdAt", &F::m_createdAt), column("updatedAt", &F::m_updatedAt),
             column("sortIndex", &F::m_sortIndex), column("isOnline", &F::m_isOnline),
             column("podcastGuid", &F::m_podcastGuid)},
            {}};
        return table;
    }

    static const Table<Episode>& episodes()
    {
        using E = Episode;
        static const Table<E> table{"Episode",
                                    {idColumn<E>(),
                                     column("title", &E::m_title),
                                     column("sourceKindRaw", &E::m_sourceKindRaw),
                                     column("sourceURL", &E::m_sourceURL),
                                     column("sourceIdentifier", &E::m_sourceIdentifier),
                                     column("youtubeURL", &E::m_youtubeURL),
                                     column("channelName", &E::m_channelName),
                                     column("durationSeconds", &E::m_durationSeconds),
                                     column("playbackPositionSeconds", &E::m_playbackPositionSeconds),
                                     column("thumbnailFileName", &E::m_thumbnailFileName),
                                     column("thumbnailAspectRatio", &E::m_thumbnailAspectRatio),
                                     column("audioFileName", &E::m_audioFileName),
                                     column("audioByteLength", &E::m_audioByteLength),
                                     column("videoFileName", &E::m_videoFileName),
                                     column("videoByteLength", &E::m_videoByteLength),
                                     column("createdAt", &E::m_createdAt),
                                     column("updatedAt", &E::m_updatedAt),
                                     column("publishedAt", &E::m_publishedAt),
                                     column("expiresAt", &E::m_expiresAt),
                                     column("autoDeleteEnabled", &E::m_autoDeleteEnabled),
                                     column("originalExpiresAt", &E::m_originalExpiresAt),
                                     column("originalRemoved", &E::m_originalRemoved),
                                     column("sponsorCheckedAt", &E::m_sponsorCheckedAt),
                                     column("isHiddenFromRSS", &E::m_isHiddenFromRSS),
                                     column("rssReleaseAt", &E::m_rssReleaseAt),
                                     column("language", &E::m_language),
                                     column("hasOriginalChapters", &E::m_hasOriginalChapters),
                                     column("videoDurationSeconds", &E::m_videoDurationSeconds),
                                     column("chapterList", &E::m_chapterList)},
                                    {"feed", "feedPosition"}};
        return table;
    }

    static const Table<ChannelSubscription>& subscriptions()
    {
        using C = ChannelSubscription;
        static const Table<C> table{
            "ChannelSubscription",
            {idColumn<C>(), column("sourceKindRaw", &C::m_sourceKindRaw), column("channelURL", &C::m_channelURL),
             column("channelIdentifier", &C::m_channelIdentifier), column("channelName", &C::m_channelName),
             column("preferredFormatRaw", &C::m_preferredFormatRaw), column("isEnabled", &C::m_isEnabled),
             column("lastSyncedAt", &C::m_lastSyncedAt), column("createdAt", &C::m_createdAt),
             column("baselineSourceIDsRaw", &C::m_baselineSourceIDsRaw), column("rssDescription", &C::m_rssDescription),
             column("rssAuthor", &C::m_rssAuthor), column("rssLink", &C::m_rssLink),
             column("rssArtworkURL", &C::m_rssArtworkURL), column("rssHasVideo", &C::m_rssHasVideo),
             column("itunesCollectionID", &C::m_itunesCollectionID)},
            {"feed", "feedPosition"}};
        return table;
    }

    static const Table<RSSItemMetadata>& metadata()
    {
        using R = RSSItemMetadata;
        static const Table<R> table{
            "RSSItemMetadata",
            {idColumn<R>(), column("guid", &R::m_guid), column("itunesTitle", &R::m_itunesTitle),
             column("itunesEpisodeNumber", &R::m_itunesEpisodeNumber),
             column("itunesSeasonNumber", &R::m_itunesSeasonNumber),
             column("itunesEpisodeType", &R::m_itunesEpisodeType), column("itunesSubtitle", &R::m_itunesSubtitle),
             column("author", &R::m_author), column("link", &R::m_link),
             column("episodeImageURL", &R::m_episodeImageURL)},
            {"episode"}};
        return table;
    }

    // Relationship columns: the owner's id (none without an owner) and, for to-many members,
    // the position in the owner's collection.
    static void relationValues(std::vector<StoredValue>&, const PodcastFeed&) {}
    static void relationValues(std::vector<StoredValue>& values, const Episode& e)
    {
        values.push_back(e.m_feed ? storedValue(e.m_feed->id()) : StoredValue());
        values.push_back(e.m_feedPosition);
    }
    static void relationValues(std::vector<StoredValue>& values, const ChannelSubscription& c)
    {
        values.push_back(c.m_feed ? storedValue(c.m_feed->id()) : StoredValue());
        values.push_back(c.m_feedPosition);
    }
    static void relationValues(std::vector<StoredValue>& values, const RSSItemMetadata& r)
    {
        values.push_back(r.m_episode ? storedValue(r.m_episode->id()) : StoredValue());
    }

    // Reads a row's owner (which loaded earlier) and its position in the owner's collection;
    // linkRelations then adds the object to that collection, in collection order.
    static void readRelations(const Statement& s, int first, PodcastFeed&, const ModelContext&) {}
    static void readRelations(const Statement& s, int first, Episode& e, const ModelContext& context)
    {
        e.m_feed = s.isNull(first) ? nullptr : context.object<PodcastFeed>(s.uuid(first));
        e.m_feedPosition = s.integer(first + 1);
    }
    static void readRelations(const Statement& s, int first, ChannelSubscription& c, const ModelContext& context)
    {
        c.m_feed = s.isNull(first) ? nullptr : context.object<PodcastFeed>(s.uuid(first));
        c.m_feedPosition = s.integer(first + 1);
    }
    static void readRelations(const Statement& s, int first, RSSItemMetadata& r, const ModelContext& context)
    {
        r.m_episode = s.isNull(first) ? nullptr : context.object<Episode>(s.uuid(first));
    }

    // The position in the owner's collection (0 where there is no ordered collection).
    static qint64 collectionPosition(const PodcastFeed&) { return 0; }
    static qint64 collectionPosition(const Episode& e) { return e.m_feedPosition; }
    static qint64 collectionPosition(const ChannelSubscription& c) { return c.m_feedPosition; }
    static qint64 collectionPosition(const RSSItemMetadata&) { return 0; }

    static void linkRelations(PodcastFeed&) {}
    static void linkRelations(Episode& e)
    {
        if (e.m_feed) {
            e.m_feed->m_episodes.push_back(&e);
        }
    }
    static void linkRelations(ChannelSubscription& c)
    {
        if (c.m_feed) {
            c.m_feed->m_subscriptions.push_back(&c);
        }
    }
    static void linkRelations(RSSItemMetadata& r)
    {
        // One record per episode: a second record naming the same episode stays detached.
        if (r.m_episode && !r.m_episode->m_rssMetadata) {
            r.m_episode->m_rssMetadata = &r;
        } else {
            r.m_episode = nullptr;
        }
    }

    template <typename M> static QStringList columnNames(const Table<M>& table)
    {
        QStringList names;
        for (const auto& column : table.columns) {
            names << QString::fromUtf8(column.name);
        }
        for (const char* name : table.relationColumns) {
            names << QString::fromUtf8(name);
        }
        return names;
    }

    // Rows in the order they were added, which is the table's own order: sorting them in SQL
    // would copy every row of a large library through a temporary sorter first.
    template <typename M> static QByteArray selectSql(const Table<M>& table)
    {
        QStringList selected = columnNames(table);
        for (size_t i = 0; i < table.columns.size(); ++i) {
            if (!table.columns[i].selected.isEmpty()) {
                selected[qsizetype(i)] = QString::fromUtf8(table.columns[i].selected);
            }
        }
        return QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
            .arg(selected.join(QStringLiteral(", ")), QString::fromUtf8(table.name))
            .toUtf8();
    }

    template <typename M> static QByteArray insertSql(const Table<M>& table)
    {
        const QStringList names = columnNames(table);
        QStringList parameters;
        for (int i = 1; i <= names.size(); ++i) {
            parameters << QStringLiteral("?%1").arg(i);
        }
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(QString::fromUtf8(table.name), names.join(QStringLiteral(", ")), parameters.join(QStringLiteral(", ")))
            .toUtf8();
    }

    // Every column is written; the row is found by the id it was stored under. A column whose
    // stored value could not be read keeps that value while the field has none of its own: the
    // parameter after the id holds one bit per such column (keptColumns).
    template <typename M> static QByteArray updateSql(const Table<M>& table)
    {
        const QStringList names = columnNames(table);
        const int keptParameter = int(names.size()) + 2;
        QStringList assignments;
        for (int i = 0; i < names.size(); ++i) {
            const bool mayKeep = i < int(table.columns.size()) && table.columns[size_t(i)].holdsUnreadValue;
            assignments << (mayKeep ? QStringLiteral("%1 = CASE WHEN (?%3 >> %4) & 1 THEN %1 ELSE ?%2 END")
                                          .arg(names[i])
                                          .arg(i + 1)
                                          .arg(keptParameter)
                                          .arg(i)
                                    : QStringLiteral("%1 = ?%2").arg(names[i]).arg(i + 1));
        }
        return QStringLiteral("UPDATE %1 SET %2 WHERE id = ?%3")
            .arg(QString::fromUtf8(table.name), assignments.join(QStringLiteral(", ")))
            .arg(names.size() + 1)
            .toUtf8();
    }

    template <typename M> static bool mayKeepColumns(const Table<M>& table)
    {
        return std::any_of(table.columns.begin(), table.columns.end(),
                           [](const Column<M>& column) { return bool(column.holdsUnreadValue); });
    }

    // The columns whose unreadable stored value the next update keeps. A field that has been
    // given a value since is written, and from then on counts as readable.
    template <typename M> static qint64 keptColumns(const Table<M>& table, const M& model)
    {
        quint64 kept = 0;
        for (size_t i = 0; i < table.columns.size(); ++i) {
            const quint64 bit = quint64(1) << i;
            if (!(model.m_unreadableColumns & bit)) {
                continue;
            }
            if (table.columns[i].holdsUnreadValue(model)) {
                kept |= bit;
            } else {
                model.m_unreadableColumns &= ~bit;
            }
        }
        return qint64(kept);
    }

    template <typename M> static QByteArray deleteSql(const Table<M>& table)
    {
        return QStringLiteral("DELETE FROM %1 WHERE id = ?1").arg(QString::fromUtf8(table.name)).toUtf8();
    }

    // Every column of the model's row, the relationship columns last.
    template <typename M> static std::vector<StoredValue> rowValues(const Table<M>& table, const M& model)
    {
        std::vector<StoredValue> values;
        values.reserve(table.columns.size() + table.relationColumns.size());
        for (const auto& column : table.columns) {
            values.push_back(column.value(model));
        }
        relationValues(values, model);
        return values;
    }

    template <typename M> static void loadTable(Database& database, const Table<M>& table, ModelContext& context)
    {
        Statement select = database.prepare(selectSql(table).constData());
        const int relationsFirst = int(table.columns.size());
        std::vector<std::unique_ptr<M>> loaded;
        while (select.step()) {
            auto model = std::unique_ptr<M>(new M(PersistentModel::FromStore{}));
            int index = 0;
            for (const auto& column : table.columns) {
                t_unreadableValue = false;
                column.read(select, index, *model);
                if (t_unreadableValue) {
                    model->m_unreadableColumns |= quint64(1) << index;
                }
                ++index;
            }
            readRelations(select, relationsFirst, *model, context);
            loaded.push_back(std::move(model));
        }
        // Collections in their stored order; rows of the same position in the order they were
        // added.
        std::stable_sort(loaded.begin(), loaded.end(), [](const std::unique_ptr<M>& a, const std::unique_ptr<M>& b) {
            return collectionPosition(*a) < collectionPosition(*b);
        });
        for (std::unique_ptr<M>& model : loaded) {
            linkRelations(*model);
            context.adoptStored(std::move(model));
        }
    }

    static QUuid storedId(const PersistentModel& model) { return model.m_storedId; }

    // The long texts of a table (moveToATableOfItsOwn), once their owners are loaded: each owner
    // is given its text, or none when the text is longer than the load takes along. Longer ones
    // stay in the store, read when first needed, and an owner keeps them there until it is given
    // a text of its own.
    template <typename M, typename Give>
    static void loadLongTexts(Database& database, const LongTextTable& table, ModelContext& context, Give give)
    {
        const QByteArray sql = QStringLiteral("SELECT %1, CASE WHEN byteLength <= %2 THEN %3 END FROM %4")
                                   .arg(QString::fromUtf8(table.key))
                                   .arg(LibraryStore::kLongestLoadedDescription)
                                   .arg(QString::fromUtf8(table.text), QString::fromUtf8(table.table))
                                   .toUtf8();
        Statement select = database.prepare(sql.constData());
        while (select.step()) {
            if (M* owner = context.object<M>(select.uuid(0))) {
                give(*owner, select.isNull(1) ? std::nullopt : std::optional<QString>(select.text(1)));
            }
        }
    }

    static void loadEpisodeNotes(Database& database, ModelContext& context)
    {
        loadLongTexts<Episode>(database, kEpisodeNotes, context, [](Episode& episode, std::optional<QString> notes) {
            episode.m_descriptionLoaded = notes.has_value();
            episode.m_episodeDescription = std::move(notes).value_or(QString());
        });
    }

    static void loadItemHTML(Database& database, ModelContext& context)
    {
        loadLongTexts<RSSItemMetadata>(database, kItemHTML, context,
                                       [](RSSItemMetadata& item, std::optional<QString> html) {
                                           item.m_htmlDescriptionLoaded = html.has_value();
                                           item.m_htmlDescription = std::move(html);
                                       });
    }

    // The long text a save writes for an object: none while it is still only in the store, and
    // for a text that is none, its removal.
    using LongTextToWrite = std::optional<std::optional<QString>>;
    static LongTextToWrite longTextToWrite(const Episode& episode)
    {
        return episode.m_descriptionLoaded ? LongTextToWrite(episode.m_episodeDescription) : std::nullopt;
    }
    static LongTextToWrite longTextToWrite(const RSSItemMetadata& item)
    {
        return item.m_htmlDescriptionLoaded ? LongTextToWrite(item.m_htmlDescription) : std::nullopt;
    }
    template <typename M> static LongTextToWrite longTextToWrite(const M&) { return std::nullopt; }
};

// MARK: LibraryStore

struct LibraryStore::PendingRows {
    enum class Action { insert, update, remove };
    struct Row {
        PersistentModel::Kind kind;
        Action action;
        std::vector<StoredValue> values; // every column; none for a removal
        QUuid storedId;                  // the row to update or remove
        qint64 keptColumns = 0;          // columns an update keeps as stored (LibrarySchema::keptColumns)
        QUuid id;                        // the object's own id, for the message when its row is missing
        // An episode's notes or an item's HTML to write (none inside removes the stored one);
        // none keeps what is stored.
        std::optional<std::optional<QString>> longText;
    };
    std::vector<Row> rows; // in the order they are written
};

struct LibraryStore::Statements {
    template <typename M> struct Set {
        Statement insert;
        Statement update;
        Statement remove;

        Set(Database& database, const LibrarySchema::Table<M>& table)
            : insert(database.prepare(LibrarySchema::insertSql(table).constData())),
              update(database.prepare(LibrarySchema::updateSql(table).constData())),
              remove(database.prepare(LibrarySchema::deleteSql(table).constData()))
        {
        }
    };

    explicit Statements(Database& database)
        : feeds(database, LibrarySchema::feeds()), episodes(database, LibrarySchema::episodes()),
          subscriptions(database, LibrarySchema::subscriptions()), metadata(database, LibrarySchema::metadata()),
          notes(database, kEpisodeNotes), itemHTML(database, kItemHTML)
    {
    }

    // Writes and removes the texts of one table of long texts.
    struct LongTexts {
        LongTexts(Database& database, const LongTextTable& table)
            : upsert(database.prepare(QStringLiteral("INSERT INTO %1 (%2, byteLength, %3) VALUES (?1, "
                                                     "length(CAST(?2 AS BLOB)), ?2) ON CONFLICT (%2) DO UPDATE "
                                                     "SET byteLength = excluded.byteLength, %3 = excluded.%3")
                                          .arg(QString::fromUtf8(table.table), QString::fromUtf8(table.key),
                                               QString::fromUtf8(table.text))
                                          .toUtf8()
                                          .constData())),
              remove(database.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1")
                                          .arg(QString::fromUtf8(table.table), QString::fromUtf8(table.key))
                                          .toUtf8()
                                          .constData()))
        {
        }

        // Under the owner's id as just written: a changed id has moved its text along.
        void write(const StoredValue& ownerId, const std::optional<QString>& text)
        {
            Statement& statement = text ? upsert : remove;
            bindStored(statement, 1, ownerId);
            if (text) {
                statement.bind(2, *text);
            }
            statement.run();
        }

        Statement upsert;
        Statement remove;
    };

    LongTexts& longTexts(PersistentModel::Kind kind)
    {
        return kind == PersistentModel::Kind::rssItemMetadata ? itemHTML : notes;
    }

    Statement& statement(PersistentModel::Kind kind, PendingRows::Action action)
    {
        const auto pick = [action](auto& set) -> Statement& {
            switch (action) {
            case PendingRows::Action::insert:
                return set.insert;
            case PendingRows::Action::update:
                return set.update;
            case PendingRows::Action::remove:
                break;
            }
            return set.remove;
        };
        switch (kind) {
        case PersistentModel::Kind::podcastFeed:
            return pick(feeds);
        case PersistentModel::Kind::episode:
            return pick(episodes);
        case PersistentModel::Kind::channelSubscription:
            return pick(subscriptions);
        case PersistentModel::Kind::rssItemMetadata:
            break;
        }
        return pick(metadata);
    }

    Set<PodcastFeed> feeds;
    Set<Episode> episodes;
    Set<ChannelSubscription> subscriptions;
    Set<RSSItemMetadata> metadata;
    // An episode's notes and an item's HTML, written after their owner's row.
    LongTexts notes;
    LongTexts itemHTML;
};

LibraryStore::LibraryStore(Database database) : m_database(std::move(database)) {}

LibraryStore::~LibraryStore()
{
    if (!m_pageChecker.joinable()) {
        return;
    }
    m_pageChecker.join();
    if (m_pageVerdict.get()) {
        keepFileAsItIs(m_database);
    }
}

std::unique_ptr<LibraryStore> LibraryStore::open(const QString& path, PageCheck check,
                                                 std::function<void()> beforeCheckingPages)
{
    try {
        return openChecked(path, check, std::move(beforeCheckingPages));
    } catch (const DatabaseError& error) {
        if (auto explained = explainedOpenFailure(path, error)) {
            throw *explained;
        }
        throw;
    }
}

std::unique_ptr<LibraryStore> LibraryStore::openChecked(const QString& path, PageCheck check,
                                                        std::function<void()> beforeCheckingPages)
{
    const bool isMemory = path == QStringLiteral(":memory:");
    Database database = Database::open(path);
    bool pagesAlongside = false;
    try {
        if (!isMemory && QFileInfo(path).size() > 0 && checkOwnership(database)) {
            // A file that opening would change (an older schema, say) is checked whole first.
            pagesAlongside = check == PageCheck::alongside && opensWithoutWriting(database);
            if (!pagesAlongside) {
                checkPages(database);
            }
        }
        if (!isMemory) {
            database.execute("PRAGMA journal_mode = WAL;");
            // In WAL mode NORMAL keeps every committed save across a crash of the program; only a
            // power failure may lose the latest saves, never the store's consistency.
            database.execute("PRAGMA synchronous = NORMAL;");
        }
        if (database.queryInteger("PRAGMA application_id;") != kApplicationId) {
            const QByteArray pragma = "PRAGMA application_id = " + QByteArray::number(kApplicationId) + ';';
            database.execute(pragma.constData());
        }
        Platform::Store::migrate(database, migrations());
        returnPagesOfMovedNotes(database);
    } catch (...) {
        keepFileAsItIs(database);
        throw;
    }
    auto store = std::unique_ptr<LibraryStore>(new LibraryStore(std::move(database)));
    store->m_statements = std::make_unique<Statements>(store->m_database);
    if (pagesAlongside) {
        store->checkPagesAlongside(std::move(beforeCheckingPages));
    }
    return store;
}

void LibraryStore::checkPagesAlongside(std::function<void()> beforeCheckingPages)
{
    std::promise<std::optional<Platform::Error>> verdict;
    m_pageVerdict = verdict.get_future().share();
    m_pageChecker = std::thread([this, path = m_database.path(), verdict = std::move(verdict),
                                 beforeCheckingPages = std::move(beforeCheckingPages)]() mutable {
        std::optional<Platform::Error> damage;
        try {
            if (beforeCheckingPages) {
                beforeCheckingPages();
            }
            Database reader = Database::open(path, Database::Mode::ReadOnly);
            checkPages(reader);
        } catch (const DatabaseError& error) {
            damage = explainedOpenFailure(path, error).value_or(error);
        } catch (const Platform::Error& error) {
            damage = error;
        } catch (const std::exception& error) {
            damage = storeError(QString::fromUtf8(error.what()));
        }
        verdict.set_value(damage);
        tellPageVerdict(damage);
    });
}

void LibraryStore::tellPageVerdict(const std::optional<Platform::Error>& damage)
{
    std::vector<PageVerdict> waiters;
    {
        const std::lock_guard<std::mutex> lock(m_verdictLock);
        m_verdictTold = true;
        waiters.swap(m_verdictWaiters);
    }
    QCoreApplication* application = QCoreApplication::instance();
    for (PageVerdict& waiter : waiters) {
        if (application) {
            QMetaObject::invokeMethod(
                application, [waiter = std::move(waiter), damage] { waiter(damage); }, Qt::QueuedConnection);
        }
    }
}

void LibraryStore::whenPagesChecked(QObject* receiver, PageVerdict verdict)
{
    {
        const std::lock_guard<std::mutex> lock(m_verdictLock);
        // The verdict is in before the checker has handed it to those who waited: one asking in
        // between is told at once, as is one asking after.
        if (m_pageVerdict.valid() && !m_verdictTold
            && m_pageVerdict.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            m_verdictWaiters.push_back([receiver = QPointer<QObject>(receiver),
                                        verdict = std::move(verdict)](const std::optional<Platform::Error>& damage) {
                if (receiver) {
                    verdict(damage);
                }
            });
            return;
        }
    }
    verdict(m_pageVerdict.valid() ? m_pageVerdict.get() : std::nullopt);
}

void LibraryStore::whenPagesChecked(const ModelContext& context, QObject* receiver, PageVerdict verdict)
{
    if (context.m_store) {
        context.m_store->whenPagesChecked(receiver, std::move(verdict));
    } else {
        verdict(std::nullopt);
    }
}

void LibraryStore::awaitPageCheck() const
{
    if (!m_pageVerdict.valid()) {
        return;
    }
    if (const std::optional<Platform::Error>& damage = m_pageVerdict.get()) {
        throw *damage;
    }
}

void LibraryStore::awaitPageCheck(const ModelContext& context)
{
    if (context.m_store) {
        context.m_store->awaitPageCheck();
    }
}

void LibraryStore::load(ModelContext& context)
{
    t_datesOutOfRange = 0;
    SharedTexts texts;
    struct Sharing {
        explicit Sharing(SharedTexts& texts) { t_sharedTexts = &texts; }
        ~Sharing() { t_sharedTexts = nullptr; }
    } sharing(texts);
    try {
        // Owners first, so that each row can be linked to its owner as it is read.
        LibrarySchema::loadTable(m_database, LibrarySchema::feeds(), context);
        LibrarySchema::loadTable(m_database, LibrarySchema::episodes(), context);
        LibrarySchema::loadEpisodeNotes(m_database, context);
        LibrarySchema::loadTable(m_database, LibrarySchema::subscriptions(), context);
        LibrarySchema::loadTable(m_database, LibrarySchema::metadata(), context);
        LibrarySchema::loadItemHTML(m_database, context);
    } catch (const DatabaseError&) {
        // A page the load could not read is told as the check of every page tells it.
        awaitPageCheck();
        throw;
    }
    // Every page of the store passed through SQLite's cache on the way in; the saves that follow
    // touch a few pages each, so the cache starts again from empty rather than holding the
    // whole library a second time.
    m_database.releaseMemory();
    if (t_datesOutOfRange > 0) {
        Platform::logLine(QStringLiteral("Wavelore library store: %1 stored dates lie outside the years 1 to 9999 "
                                         "and are treated as not set; the store keeps them as they are.")
                              .arg(t_datesOutOfRange));
    }
}

std::shared_ptr<const LibraryStore::PendingRows> LibraryStore::pendingRows(const ModelContext& context)
{
    using Kind = PersistentModel::Kind;
    using Action = PendingRows::Action;
    auto pending = std::make_shared<PendingRows>();
    const auto takeNotes = [](PendingRows::Row& row, const auto& model) {
        row.longText = LibrarySchema::longTextToWrite(model);
    };
    auto takeKind = [&](auto tag, Kind kind, const auto& table) {
        using M = typename decltype(tag)::type;
        for (PersistentModel* object : context.m_inserted) {
            if (object->kind() == kind && !object->isDeleted()) {
                const M& model = static_cast<const M&>(*object);
                pending->rows.push_back({kind, Action::insert, LibrarySchema::rowValues(table, model), {}, 0, model.id()});
                takeNotes(pending->rows.back(), model);
            }
        }
        for (PersistentModel* object : context.m_changed) {
            if (object->kind() == kind && !object->isDeleted()) {
                const M& model = static_cast<const M&>(*object);
                const qint64 kept = LibrarySchema::mayKeepColumns(table) ? LibrarySchema::keptColumns(table, model) : 0;
                pending->rows.push_back({kind, Action::update, LibrarySchema::rowValues(table, model),
                                         LibrarySchema::storedId(model), kept, model.id()});
                takeNotes(pending->rows.back(), model);
            }
        }
    };
    // Owners before the objects that refer to them.
    takeKind(std::type_identity<PodcastFeed>{}, Kind::podcastFeed, LibrarySchema::feeds());
    takeKind(std::type_identity<Episode>{}, Kind::episode, LibrarySchema::episodes());
    takeKind(std::type_identity<ChannelSubscription>{}, Kind::channelSubscription, LibrarySchema::subscriptions());
    takeKind(std::type_identity<RSSItemMetadata>{}, Kind::rssItemMetadata, LibrarySchema::metadata());
    // Deleted rows; the foreign keys cascade the same way the context already did in memory.
    for (PersistentModel* object : context.m_deleted) {
        pending->rows.push_back(
            {object->kind(), Action::remove, {}, LibrarySchema::storedId(*object), 0, object->id()});
    }
    return pending;
}

void LibraryStore::write(const ModelContext& context)
{
    write(*pendingRows(context));
}

void LibraryStore::write(const PendingRows& pending)
{
    using Action = PendingRows::Action;
    // Nothing is written to a file before it is known to be whole.
    awaitPageCheck();
    const std::lock_guard<std::mutex> writing(m_writing);
    Platform::Store::Transaction transaction(m_database);
    for (const PendingRows::Row& row : pending.rows) {
        Statement& statement = m_statements->statement(row.kind, row.action);
        if (row.action == Action::remove) {
            statement.bind(1, row.storedId);
            statement.run();
            continue;
        }
        int index = 1;
        for (const StoredValue& value : row.values) {
            bindStored(statement, index++, value);
        }
        if (row.action == Action::insert) {
            statement.run();
        } else {
            statement.bind(index, row.storedId);
            if (updateKeepsColumns(row.kind)) {
                statement.bind(index + 1, row.keptColumns);
            }
            statement.run();
            // A row that is gone would swallow the change without a word: fail the save instead.
            if (m_database.changes() != 1) {
                throw Platform::waveloreError(
                    QStringLiteral("The library could not be saved: the stored object %1 is missing.")
                        .arg(Platform::Store::uuidText(row.id)));
            }
        }
        if (row.longText) {
            m_statements->longTexts(row.kind).write(row.values.front(), *row.longText);
        }
    }
    transaction.commit();
}

namespace {

// The long text stored for the owner whose row is stored under this id; none when there is no
// such row, empty when it has no text.
std::atomic<quint64> longTextReads{0};

std::optional<QString> readLongText(Database& database, const LongTextTable& table, const QUuid& storedId)
{
    longTextReads.fetch_add(1, std::memory_order_relaxed);
    const QByteArray sql = QStringLiteral("SELECT coalesce((SELECT %1 FROM %2 WHERE %3 = %4.id), '') FROM %4 WHERE id = ?1")
                               .arg(QString::fromUtf8(table.text), QString::fromUtf8(table.table),
                                    QString::fromUtf8(table.key), QString::fromUtf8(table.owner))
                               .toUtf8();
    Statement select = database.prepare(sql.constData());
    select.bind(1, storedId);
    if (!select.step()) {
        return std::nullopt;
    }
    return select.text(0);
}

void logUnreadDescriptions(const DatabaseError& error)
{
    Platform::logLine(QStringLiteral("Wavelore reading stored notes failed for the library store: %1")
                          .arg(error.message()));
}

} // namespace

quint64 LibraryStore::longTextsRead() { return longTextReads.load(std::memory_order_relaxed); }

std::optional<QString> LibraryStore::readLongText(LongText text, const QUuid& storedId)
{
    try {
        if (m_database.path() == QStringLiteral(":memory:")) {
            // One connection is all a store in memory has; a write on another thread takes turns with it.
            const std::lock_guard<std::mutex> writing(m_writing);
            return Wavelore::readLongText(m_database, longTextTable(text), storedId);
        }
        if (!m_reader) {
            m_reader = Database::open(m_database.path(), Database::Mode::ReadOnly);
        }
        return Wavelore::readLongText(*m_reader, longTextTable(text), storedId);
    } catch (const DatabaseError& error) {
        logUnreadDescriptions(error);
        return std::nullopt;
    }
}

std::optional<QString> LibraryStore::NotesReader::read(const QUuid& storedId)
{
    try {
        if (!m_database) {
            m_database = Database::open(m_path, Database::Mode::ReadOnly);
        }
        return Wavelore::readLongText(*m_database, kEpisodeNotes, storedId);
    } catch (const DatabaseError& error) {
        logUnreadDescriptions(error);
        return std::nullopt;
    }
}

std::vector<std::pair<QUuid, QString>>
LibraryStore::readLongTexts(const QString& path, LongText text, const std::vector<std::pair<QUuid, QUuid>>& owners)
{
    std::vector<std::pair<QUuid, QString>> read;
    try {
        Database database = Database::open(path, Database::Mode::ReadOnly);
        for (const auto& [id, storedId] : owners) {
            if (std::optional<QString> stored = Wavelore::readLongText(database, longTextTable(text), storedId)) {
                read.emplace_back(id, std::move(*stored));
            }
        }
    } catch (const DatabaseError& error) {
        logUnreadDescriptions(error);
    }
    return read;
}

bool LibraryStore::updateKeepsColumns(PersistentModel::Kind kind)
{
    using Kind = PersistentModel::Kind;
    switch (kind) {
    case Kind::podcastFeed:
        return LibrarySchema::mayKeepColumns(LibrarySchema::feeds());
    case Kind::episode:
        return LibrarySchema::mayKeepColumns(LibrarySchema::episodes());
    case Kind::channelSubscription:
        return LibrarySchema::mayKeepColumns(LibrarySchema::subscriptions());
    case Kind::rssItemMetadata:
        break;
    }
    return LibrarySchema::mayKeepColumns(LibrarySchema::metadata());
}

} // namespace Wavelore
