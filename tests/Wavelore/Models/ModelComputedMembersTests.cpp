/*
 * Checks the values that the Wavelore models work out from their stored fields: file names,
 * episode order and totals, media symbols, days left, menu texts, search results and parsed raw
 * strings. Each test runs in a fixture that installs a clock standing still at kNow as the shared
 * clock, so dates given as offsets from kNow yield exact counts and words. Models are mostly built
 * on the stack with only the fields a check needs; the feed totals test goes through an in-memory
 * container instead. Many tests walk a table of inputs and expected results, so a new rule usually
 * means a new row.
 */
#include "Wavelore/Models/ModelContainer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Models/RelativeDateText.h"

#include "Platform/Async/Clock.h"
#include "Platform/Settings/SettingsStore.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Wavelore;

namespace {

// Fixed in UTC so that offsets in seconds, days and months mean the same on any machine, whatever
// its own time zone.
const QDateTime kNow = QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc());

// A clock that stands still at kNow while a test runs.
class FixedClock : public Platform::Clock {
public:
    QDateTime now() const override { return kNow; }
    // Finishes without waiting and ignores both the duration and the token, so time never moves on
    // through a sleep.
    QCoro::Task<> sleep(std::chrono::milliseconds, Platform::CancellationToken) override { co_return; }
};

// The shared clock is a plain pointer to a member of the fixture. TearDown runs before the fixture
// is destroyed, also after a failed check, so the pointer is cleared while the clock still exists.
class ComputedMembers : public ::testing::Test {
protected:
    void SetUp() override { Platform::Clock::setShared(&m_clock); }
    void TearDown() override { Platform::Clock::setShared(nullptr); }

    FixedClock m_clock;
};

// Returns ownership, so the result can be handed to a context or used as a temporary within one
// expression.
std::unique_ptr<Episode> episodeWithTitle(const QString& title)
{
    auto episode = std::make_unique<Episode>();
    episode->setTitle(title);
    return episode;
}

// Keeps the order of the input, so one comparison checks both which episodes were returned and how
// they were sorted.
QStringList titles(const std::vector<Episode*>& episodes)
{
    QStringList result;
    for (const Episode* episode : episodes) {
        result << episode->title();
    }
    return result;
}

} // namespace

TEST_F(ComputedMembers, FeedFileNameIsTheUpperCaseIdPrefix)
{
    PodcastFeed feed;
    feed.setId(QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d")));
    // The name takes the first 12 characters of the id written without braces: 8 digits, the
    // hyphen and 3 more digits, then ".xml".
    EXPECT_EQ(feed.feedFileName(), QStringLiteral("0A1B2C3D-4E5.xml"));
}

TEST_F(ComputedMembers, FeedOrdersAndTotalsItsEpisodes)
{
    auto container = ModelContainer::inMemory();
    ModelContext& context = container->mainContext();
    // The context takes the object over and the test goes on with the plain pointer that insert
    // returns, so the container must stay alive until the last check.
    PodcastFeed* feed = context.insert(std::make_unique<PodcastFeed>());
    // A feed without episodes gives empty lists and totals of zero.
    EXPECT_TRUE(feed->sortedEpisodes().empty() && feed->episodesBySize().empty());
    EXPECT_EQ(feed->totalAudioBytes(), 0);
    EXPECT_EQ(feed->totalVideoBytes(), 0);

    struct Row {
        const char* title;
        qint64 publishedOffset;
        qint64 audio;
        qint64 video;
        const char* channel;
    };
    // The rows are chosen for ties: a and c share a publishing time, and both hold 10 bytes in
    // all, a as audio and c as video. The audio size of b is above 2'147'483'647, so a sum held in
    // a signed 32-bit number would fail.
    const std::vector<Row> rows{{"a", 0, 10, 0, nullptr},
                                {"b", 100, 4'000'000'000, 5, "Shared Channel"},
                                {"c", 0, 0, 10, nullptr},
                                {"d", -50, 3, 3, "Other"}};
    for (const Row& row : rows) {
        Episode* episode = context.insert(episodeWithTitle(QString::fromLatin1(row.title)));
        episode->setPublishedAt(kNow.addSecs(row.publishedOffset));
        episode->setAudioByteLength(row.audio);
        episode->setVideoByteLength(row.video);
        // The name is set only when the row has one, so that a and c keep an unset channel name
        // rather than an empty one.
        if (row.channel) {
            episode->setChannelName(QString::fromLatin1(row.channel));
        }
        feed->addEpisode(episode);
    }
    // Equal keys keep the collection's order (a before c).
    EXPECT_EQ(titles(feed->sortedEpisodes()),
              (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
    // The size is audio and video together: b has 4'000'000'005 bytes, a and c have 10 each and d
    // has 6. By audio alone, d with 3 bytes would come before c with none.
    EXPECT_EQ(titles(feed->episodesBySize()),
              (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
    // The audio sum is 10 + 4'000'000'000 + 0 + 3 and the video sum is 0 + 5 + 10 + 3.
    EXPECT_EQ(feed->totalAudioBytes(), 4'000'000'013);
    EXPECT_EQ(feed->totalVideoBytes(), 18);
    // The queries differ from the stored channel names in case only, so the feed's search must
    // ignore case.
    EXPECT_EQ(titles(feed->episodesMatching(QStringLiteral("shared channel"))), QStringList{QStringLiteral("b")});
    EXPECT_EQ(titles(feed->episodesMatching(QStringLiteral("OTHER"))), QStringList{QStringLiteral("d")});
    // An episode without a channel name is found by title or description only.
    EXPECT_TRUE(feed->episodesMatching(QStringLiteral("Channel x")).empty());
}

TEST_F(ComputedMembers, EpisodeKindLanguageAndMedia)
{
    struct Case {
        const char* kindRaw;
        bool audio;
        bool video;
        SourceKind kind;
        const char* symbol;
        const char* summary;
    };
    // Raw kinds are matched with their exact case: "YouTube" and the empty string fall back to
    // localFile. A video without audio shows "play.rectangle" for rss but "film" for a local file,
    // while the summary depends on the media alone.
    const std::vector<Case> cases{
        {"youtube", true, false, SourceKind::youtube, "waveform", "Audio"},
        {"localFile", false, false, SourceKind::localFile, "music.note", "No media"},
        {"rss", false, true, SourceKind::rss, "play.rectangle", "Video"},
        {"YouTube", false, true, SourceKind::localFile, "film", "Video"},
        {"", true, true, SourceKind::localFile, "music.note.tv", "Audio + Video"},
        {"rss", true, false, SourceKind::rss, "waveform", "Audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kindRaw);
        // A new episode for each row, because file names are only ever set here and never cleared;
        // a reused one would carry its media into the next row.
        Episode episode;
        episode.setSourceKindRaw(QString::fromLatin1(c.kindRaw));
        if (c.audio) {
            episode.setAudioFileName(QStringLiteral("a.mp3"));
        }
        if (c.video) {
            episode.setVideoFileName(QStringLiteral("v.mp4"));
        }
        EXPECT_EQ(episode.sourceKind(), c.kind);
        EXPECT_EQ(episode.mediaSymbolName(), QString::fromLatin1(c.symbol));
        EXPECT_EQ(episode.mediaSummary(), QString::fromLatin1(c.summary));
    }

    PodcastFeed feed;
    feed.setLanguage(FeedLanguage::german);
    Episode episode;
    // The language is looked up in three steps: the episode's own, then that of its feed, then
    // English. Each step below adds a stronger source and expects it to win.
    EXPECT_EQ(episode.effectiveLanguage(), FeedLanguage::english);
    episode.setFeed(&feed);
    EXPECT_EQ(episode.effectiveLanguage(), FeedLanguage::german);
    episode.setLanguage(FeedLanguage::korean);
    EXPECT_EQ(episode.effectiveLanguage(), FeedLanguage::korean);
}

TEST_F(ComputedMembers, YoutubeVideoReference)
{
    Episode episode;
    episode.setSourceKindRaw(QStringLiteral("rss"));
    episode.setSourceIdentifier(QStringLiteral("guid"));
    // A source identifier alone is not a video reference; the kind must be youtube as well.
    EXPECT_FALSE(episode.youtubeVideoReference());
    episode.setSourceKindRaw(QStringLiteral("youtube"));
    // With no URL set, the source identifier serves as the reference.
    EXPECT_EQ(episode.youtubeVideoReference(), QStringLiteral("guid"));
    episode.setYoutubeURL(QString());
    EXPECT_EQ(episode.youtubeVideoReference(), QString()); // set, even empty, wins
}

TEST_F(ComputedMembers, DaysUntilDeletionCountWholeDaysTowardZero)
{
    Platform::SettingsStore settings(QTemporaryDir().filePath(QStringLiteral("settings.json")));
    // The shared store is replaced before the first expiry is read, so the policy comes from this
    // test's own settings.
    Platform::SettingsStore::setSharedForTesting(&settings);
    Episode episode;
    episode.setExpiresAt(kNow.addSecs(36 * 3600));
    // 36 hours are 1.5 days and give 1; 36 hours in the past give -1, not -2; one hour ahead gives
    // 0.
    EXPECT_EQ(episode.daysUntilAutoDelete(), 1);
    episode.setExpiresAt(kNow.addSecs(-36 * 3600));
    EXPECT_EQ(episode.daysUntilAutoDelete(), -1);
    episode.setExpiresAt(kNow.addSecs(3600));
    EXPECT_EQ(episode.daysUntilAutoDelete(), 0);
    episode.setAutoDeleteEnabled(false);
    // The expiry date is still set here, so the missing result comes from the episode's own
    // switch.
    EXPECT_FALSE(episode.daysUntilAutoDelete());
    episode.setAutoDeleteEnabled(true);
    Preferences::shared().setAutoDeletePolicy(AutoDeletePolicy::count);
    // Under the count policy a date does not decide when an episode goes, so no number of days is
    // given even though the expiry is set.
    EXPECT_FALSE(episode.daysUntilAutoDelete());
    episode.setExpiresAt(std::nullopt);
    // Takes away the count policy set above, so that the empty result that follows is due to the
    // missing expiry date and not to the policy.
    settings.remove(QStringLiteral("autoDeletePolicy"));
    EXPECT_FALSE(episode.daysUntilAutoDelete());
    // The shared pointer refers to a local object and must be cleared before that object goes out
    // of scope. The checks above are EXPECT and not ASSERT, so a failure still reaches this line.
    Platform::SettingsStore::setSharedForTesting(nullptr);
}

// A kept original set to go one day after a cut goes "in 1 day" until that day has passed: a
// day begun counts whole, where the episode's own expiry counts toward zero.
TEST_F(ComputedMembers, AKeptOriginalsDaysCountADayBegunAsWhole)
{
    Episode episode;
    EXPECT_FALSE(episode.daysUntilOriginalExpires());
    // The count is rounded up: 86401 seconds are a little over one day and give 2, while one
    // second past the expiry is a tiny negative fraction and gives 0. Only after a whole day has
    // passed does it go below zero, so -86401 gives -1.
    const struct {
        qint64 secondsAhead;
        qint64 days;
    } cases[] = {
        {86400, 1}, {86400 - 1, 1}, {1, 1}, {86400 + 1, 2}, {3 * 86400 - 1, 3}, {0, 0}, {-1, 0}, {-86400 - 1, -1},
    };
    for (const auto& c : cases) {
        episode.setOriginalExpiresAt(kNow.addSecs(c.secondsAhead));
        EXPECT_EQ(episode.daysUntilOriginalExpires(), c.days) << c.secondsAhead << " s ahead";
    }
}

TEST_F(ComputedMembers, MenuTitleCutsAtFortyUserPerceivedCharacters)
{
    // Three emoji joined by two zero-width joiners: 8 UTF-16 units that a reader sees as one
    // character. Cutting by units would split it, and 40 of them, 320 units, would wrongly count
    // as too long.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character
    struct Case {
        QString title;
        QString expected;
    };
    // The cut comes first and the trimming after it. 39 letters, a space and "y" make 41
    // characters; the first 40 end in the space, which is dropped before the ellipsis. Likewise
    // the leading tab and space use up 2 of the 40 places, which leaves 38 letters. Exactly 40
    // characters stay as they are.
    const std::vector<Case> cases{
        {QString(40, QLatin1Char('x')), QString(40, QLatin1Char('x'))},
        {QString(39, QLatin1Char('x')) + QStringLiteral(" y"), QString(39, QLatin1Char('x')) + QStringLiteral("…")},
        {QStringLiteral("\t ") + QString(45, QLatin1Char('x')), QString(38, QLatin1Char('x')) + QStringLiteral("…")},
        {family.repeated(40), family.repeated(40)},
        {family.repeated(41), family.repeated(40) + QStringLiteral("…")},
        {QStringLiteral("e\u0301").repeated(41), QStringLiteral("e\u0301").repeated(40) + QStringLiteral("…")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(episodeWithTitle(c.title)->menuTitle(), c.expected) << c.title.toStdString();
    }
}

TEST_F(ComputedMembers, MenuSubtitleNamesTheFeedOrChannel)
{
    Episode episode;
    episode.setCreatedAt(kNow.addSecs(-3 * 3600));
    // "Unknown" stands only for a channel name that was never set. One that is set but empty is
    // used as it is, which leaves nothing before the dot.
    EXPECT_EQ(episode.menuSubtitle(), QStringLiteral("Unknown \u00B7 3 hours ago"));
    episode.setChannelName(QString());
    EXPECT_EQ(episode.menuSubtitle(), QStringLiteral(" \u00B7 3 hours ago"));
    PodcastFeed feed;
    feed.setTitle(QStringLiteral("My Feed"));
    episode.setFeed(&feed);
    episode.setCreatedAt(kNow.addDays(-1));
    // Once the episode has a feed, the feed's title is used in place of the channel name.
    EXPECT_EQ(episode.menuSubtitle(), QStringLiteral("My Feed \u00B7 yesterday"));
}

TEST_F(ComputedMembers, RelativeDatesInWords)
{
    struct Case {
        QDateTime date;
        const char* expected;
    };
    // The largest unit that fits at least once is used, and the rest is dropped: 90 seconds give 1
    // minute, 30 hours give 1 day and so "yesterday", and 20 days give 2 weeks. A count of one
    // day, week, month or year has its own words, while seconds and minutes keep the number.
    const std::vector<Case> cases{
        {kNow, "now"},
        {kNow.addSecs(-1), "1 second ago"},
        {kNow.addSecs(90), "in 1 minute"},
        {kNow.addSecs(-3 * 3600 - 59), "3 hours ago"},
        {kNow.addSecs(-30 * 3600), "yesterday"},
        {kNow.addDays(1), "tomorrow"},
        {kNow.addDays(2), "in 2 days"},
        {kNow.addDays(-8), "last week"},
        {kNow.addDays(-20), "2 weeks ago"},
        {kNow.addMonths(1), "next month"},
        {kNow.addMonths(-4), "4 months ago"},
        {kNow.addYears(-1), "last year"},
        {kNow.addYears(6), "in 6 years"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relativeDateText(c.date, kNow), QString::fromLatin1(c.expected)) << c.expected;
    }
}

// Counts across millions of years come from the calendar at once: no loop per day, month or
// year, and no count cut to 32 bits.
TEST_F(ComputedMembers, FarOffDatesAreCountedAtOnceAndInFull)
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "UTC");
    // A null value means that TZ was not set at all, which differs from set but empty, so it is
    // unset again rather than written back as an empty string. The guard runs however the test is
    // left, so the zone does not leak into other tests.
    const auto restoreZone = qScopeGuard([zone] { zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone); });

    // Every count here lies outside the signed 32-bit range; -2'147'483'649 is the first one below
    // it.
    for (const qint64 days : {qint64(3'000'000'000), qint64(-3'000'000'000), qint64(11'574'074'074),
                              qint64(-2'147'483'649), qint64(40'000'000'000)}) {
        // Local time so far away is only known to within an hour, so the last day may go either way.
        EXPECT_LE(std::llabs(wholeDaysBetween(kNow, kNow.addDays(days)) - days), 1) << days;
    }

    struct TextCase {
        QDateTime date;
        const char* expected;
    };
    // Years are calendar years: 1e15 seconds after 1970 is about 31688738 years, and taking off
    // the 56 years and some weeks up to kNow leaves 31688682 whole ones. Eleven months and 20 days
    // lead to 2 March 2027, eight days short of a full year, so the text stays at 11 months.
    const std::vector<TextCase> cases{
        {kNow.addYears(8'000'000), "in 8000000 years"},
        {kNow.addYears(-1'500'000), "1500000 years ago"},
        {QDateTime::fromSecsSinceEpoch(qint64(1e15), QTimeZone::utc()), "in 31688682 years"},
        {kNow.addMonths(11).addDays(20), "in 11 months"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(relativeDateText(c.date, kNow), QString::fromLatin1(c.expected)) << c.expected;
    }
    // An invalid date gives an empty text instead of a count.
    EXPECT_EQ(relativeDateText(QDateTime(), kNow), QString());

    Episode episode;
    episode.setOriginalExpiresAt(kNow.addDays(3'000'000'000));
    // The same range must hold through the episode's own count, not only in the helper function.
    EXPECT_EQ(episode.daysUntilOriginalExpires(), qint64(3'000'000'000));
}

TEST_F(ComputedMembers, SearchMatchesAndSnippets)
{
    Episode episode;
    episode.setTitle(QStringLiteral("Über Straßen"));
    episode.setEpisodeDescription(QString(100, QLatin1Char('a')) + QStringLiteral(" the Needle here ") +
                                  QString(100, QLatin1Char('b')) + QStringLiteral(" needle"));
    EXPECT_TRUE(episode.matchesSearch(QStringLiteral("über")));
    EXPECT_TRUE(episode.matchesSearch(QStringLiteral("NEEDLE")));
    // "channel" is not found until a channel name is set below, so the later match can only come
    // from that field.
    EXPECT_FALSE(episode.matchesSearch(QStringLiteral("channel")));
    EXPECT_FALSE(episode.matchesSearch(QStringLiteral(" über "))); // the query is not trimmed
    episode.setChannelName(QStringLiteral("The Channel"));
    EXPECT_TRUE(episode.matchesSearch(QStringLiteral("channel")));

    // A query of nothing but white space gives no snippet.
    EXPECT_FALSE(episode.searchSnippet(QStringLiteral("  \n")));
    // The word stands in the title, but snippets are cut from the description alone.
    EXPECT_FALSE(episode.searchSnippet(QStringLiteral("straßen")));
    EXPECT_FALSE(episode.searchSnippet(QStringLiteral("missing")));
    // Unlike matchesSearch, the snippet trims its query: the emphasised run below is the bare word
    // without the spaces.
    const auto snippet = episode.searchSnippet(QStringLiteral(" needle "));
    ASSERT_TRUE(snippet);
    int emphasised = 0;
    for (const StyledRun& run : snippet->runs) {
        if (run.emphasised) {
            ++emphasised;
            EXPECT_EQ(run.text.toLower(), QStringLiteral("needle"));
        }
    }
    // The first match starts at position 105 and ends at 111; the second starts at 218, so 107
    // characters lie between them.
    EXPECT_EQ(emphasised, 1); // the second match lies beyond the 80-character radius
    // Text is left out on both sides: the match starts more than 80 characters into the
    // description, and more than 80 follow it.
    EXPECT_TRUE(snippet->plainText().startsWith(QStringLiteral("…")));
    EXPECT_TRUE(snippet->plainText().endsWith(QStringLiteral("…")));
}

// The searchable copy of an episode's texts is made at its first search and kept: later
// searches read it instead of lowering the whole description again, until a text changes. A
// field whose text is only equal again (the same notes set anew by a sync) keeps its form.
TEST_F(ComputedMembers, SearchKeepsTheSearchableTextsUntilATextChanges)
{
    Episode episode;
    episode.setTitle(QStringLiteral("Turning"));
    episode.setEpisodeDescription(QStringLiteral("About LATHES and chucks"));
    EXPECT_EQ(episode.keptSearchTexts(), nullptr);
    EXPECT_TRUE(episode.matchesSearch(QStringLiteral("lathe")));
    // Holding this pointer keeps the first texts alive, so their address cannot be used again for
    // the next ones and the comparison with the second pointer is reliable.
    const std::shared_ptr<const Episode::SearchTexts> first = episode.keptSearchTexts();
    ASSERT_NE(first, nullptr);
    // A search without a hit must use the kept texts too and not make them anew.
    EXPECT_FALSE(episode.matchesSearch(QStringLiteral("spindle")));
    EXPECT_TRUE(episode.matchesSearch(QStringLiteral("TURN")));
    EXPECT_EQ(episode.keptSearchTexts(), first) << "read again, not made again";

    episode.setEpisodeDescription(QStringLiteral("About spindles"));
    EXPECT_TRUE(episode.matchesSearch(QStringLiteral("spindle")));
    EXPECT_FALSE(episode.matchesSearch(QStringLiteral("lathe")));
    const std::shared_ptr<const Episode::SearchTexts> second = episode.keptSearchTexts();
    // Both the results and the pointer must change: the old word is no longer found, and the texts
    // are a new object.
    EXPECT_NE(second, first);

    // The same characters in a new string: found as before, by the forms made before.
    episode.setEpisodeDescription(QString(QStringLiteral("About spindles").constData(), 14));
    EXPECT_TRUE(episode.matchesSearch(QStringLiteral("SPINDLE")));
    ASSERT_NE(episode.keptSearchTexts(), nullptr);
    // The texts are tied to the title, description, channel name and locale they were made from; a
    // change in any of these makes them unfit.
    EXPECT_TRUE(episode.keptSearchTexts()->isFor(episode.title(), episode.episodeDescription(),
                                                 episode.channelName(), QLocale()));

    // Texts made elsewhere are kept only when they were made from the episode's own.
    const auto stale = Episode::SearchTexts::make(nullptr, QStringLiteral("Other"), QStringLiteral("Other"),
                                                  std::nullopt, QLocale());
    // These texts come from another title and description. Had they been kept, searches would
    // answer for words that the episode does not contain.
    episode.keepSearchTexts(stale);
    EXPECT_NE(episode.keptSearchTexts(), stale);
    const auto current = Episode::SearchTexts::make(nullptr, episode.title(), episode.episodeDescription(),
                                                    episode.channelName(), QLocale());
    episode.keepSearchTexts(current);
    EXPECT_EQ(episode.keptSearchTexts(), current);
}

TEST_F(ComputedMembers, BaselineIdentifiersReadBothFormsAndWriteSortedLines)
{
    struct Case {
        std::optional<QString> raw;
        QSet<QString> expected;
    };
    // A line break anywhere selects the line form, in which commas belong to the identifier:
    // "a,b\nc" gives "a,b" and "c". Without one, the text is split at commas. Empty parts and
    // duplicates drop out in either form, but spaces stay, as in " y".
    const std::vector<Case> cases{
        {std::nullopt, {}},
        {QString(), {}},
        {QStringLiteral("a,,b,"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a,b\nc"), {QStringLiteral("a,b"), QStringLiteral("c")}},
        {QStringLiteral("\nx\n\n y\n"), {QStringLiteral("x"), QStringLiteral(" y")}},
        {QStringLiteral("d,d"), {QStringLiteral("d")}},
    };
    ChannelSubscription subscription;
    // One subscription serves all rows, so each result must follow the newest raw text and not an
    // earlier parse.
    for (const Case& c : cases) {
        subscription.setBaselineSourceIDsRaw(c.raw);
        EXPECT_EQ(subscription.baselineSourceIDs(), c.expected)
            << c.raw.value_or(QStringLiteral("<none>")).toStdString();
    }
    subscription.setBaselineSourceIDs({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")});
    // Written in sorted order, so the same set always gives the same stored text, whatever order
    // the set yields its members in.
    EXPECT_EQ(subscription.baselineSourceIDsRaw(), QStringLiteral("a\nb\nc"));
    // Code-point order: U+FF5E sorts before U+1F600, although its UTF-16 unit is larger.
    subscription.setBaselineSourceIDs({QStringLiteral("\U0001F600"), QStringLiteral("\uFF5E")});
    EXPECT_EQ(subscription.baselineSourceIDsRaw(), QStringLiteral("\uFF5E\n\U0001F600"));
    subscription.setBaselineSourceIDs({});
    // An empty set is stored as no value rather than as an empty text.
    EXPECT_FALSE(subscription.baselineSourceIDsRaw());
}

TEST_F(ComputedMembers, SubscriptionKindFormatAndPlaylist)
{
    struct Case {
        const char* kindRaw;
        const char* formatRaw;
        const char* url;
        SourceKind kind;
        ImportFormat format;
        bool playlist;
    };
    // Unknown raw values fall back to youtube and audio, and case counts: "RSS" is not rss. This
    // differs from an episode, whose unknown kind becomes localFile. The playlist check uses the
    // kind after that fallback, so the "RSS" row is a playlist while the "rss" row with the same
    // URL is not. The "list" parameter must be in lower case.
    const std::vector<Case> cases{
        {"youtube", "audio", "https://www.youtube.com/playlist?list=PL1", SourceKind::youtube, ImportFormat::audio,
         true},
        {"RSS", "Video", "https://x/?list=1", SourceKind::youtube, ImportFormat::audio, true},
        {"rss", "video", "https://x/?list=1", SourceKind::rss, ImportFormat::video, false},
        {"localFile", "both", "", SourceKind::localFile, ImportFormat::both, false},
        {"youtube", "", "https://x/?LIST=1", SourceKind::youtube, ImportFormat::audio, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ChannelSubscription subscription;
        subscription.setSourceKindRaw(QString::fromLatin1(c.kindRaw));
        subscription.setPreferredFormatRaw(QString::fromLatin1(c.formatRaw));
        subscription.setChannelURL(QString::fromLatin1(c.url));
        EXPECT_EQ(subscription.sourceKind(), c.kind);
        EXPECT_EQ(subscription.preferredFormat(), c.format);
        EXPECT_EQ(subscription.isPlaylist(), c.playlist);
    }
}

TEST_F(ComputedMembers, SeasonEpisodeAndEpisodeTypeTexts)
{
    struct NumberCase {
        std::optional<qint64> season;
        std::optional<qint64> episode;
        std::optional<QString> expected;
    };
    // Only an unset number is left out; zero and negative numbers are shown as they are, and 10000
    // is written without a group separator.
    const std::vector<NumberCase> numbers{
        {std::nullopt, std::nullopt, std::nullopt},     {2, 5, QStringLiteral("Season 2 \u00B7 Episode 5")},
        {std::nullopt, 5, QStringLiteral("Episode 5")}, {2, std::nullopt, QStringLiteral("Season 2")},
        {0, std::nullopt, QStringLiteral("Season 0")},  {-1, 10000, QStringLiteral("Season -1 \u00B7 Episode 10000")},
    };
    RSSItemMetadata metadata;
    for (const NumberCase& c : numbers) {
        metadata.setItunesSeasonNumber(c.season);
        metadata.setItunesEpisodeNumber(c.episode);
        EXPECT_EQ(metadata.seasonEpisodeText(), c.expected);
    }

    struct TypeCase {
        std::optional<QString> type;
        std::optional<QString> expected;
    };
    // "full" in any case and an empty type give no text. Otherwise the first letter is raised and
    // the rest lowered, so "TRAILER" becomes "Trailer". Raising "ß" gives the two letters "SS", so
    // the result can be longer than the input.
    const std::vector<TypeCase> types{
        {std::nullopt, std::nullopt},
        {QStringLiteral("FULL"), std::nullopt},
        {QStringLiteral("Full"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("trailer"), QStringLiteral("Trailer")},
        {QStringLiteral("TRAILER"), QStringLiteral("Trailer")},
        {QStringLiteral("bonus"), QStringLiteral("Bonus")},
        {QStringLiteral("ßonus"), QStringLiteral("SSonus")},
    };
    for (const TypeCase& c : types) {
        metadata.setItunesEpisodeType(c.type);
        EXPECT_EQ(metadata.episodeTypeText(), c.expected) << c.type.value_or(QStringLiteral("<none>")).toStdString();
    }
}
