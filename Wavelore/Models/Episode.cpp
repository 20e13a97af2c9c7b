/*
 * Keeps one episode's links, labels and derived texts in step with its stored values. The link
 * setters and the destructor update both ends of each link, to the feed and to the RSS metadata.
 * Search texts and chapter lines are made on first use from the current title, notes and channel
 * name, kept, and made again once those texts no longer share the same characters. Const methods
 * fill these kept values and the lazily read notes without a lock, so calls on one episode must
 * not overlap between threads; work done elsewhere comes in through the keep methods.
 */
#include "Wavelore/Models/Episode.h"

#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Models/RelativeDateText.h"

#include "Platform/Async/Clock.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace Wavelore {

namespace {

constexpr int kMenuTitleLength = 40;
constexpr int kSnippetRadius = 80;
// 2,592,000 seconds, which still fits an int before it is widened.
constexpr qint64 kDefaultRetentionSeconds = 30 * 24 * 3600;

// Case-insensitive containment under the user's locale's case rules. Like the platform test it
// stands in for, an empty needle is contained nowhere.
bool localizedCaseInsensitiveContains(const QString& haystack, const QString& needle)
{
    // QString::contains() finds an empty needle in every text, so this case has to be answered
    // first.
    if (needle.isEmpty()) {
        return false;
    }
    const QLocale locale;
    // The second test catches what the locale's lowering separates: where "I" lowers to a dotless
    // "ı", "TITLE" no longer contains "title", but plain case folding still matches them.
    return locale.toLower(haystack).contains(locale.toLower(needle)) || haystack.contains(needle, Qt::CaseInsensitive);
}

// The UTF-16 length of the first `count` user-perceived characters, or -1 when the text has
// no more than `count` of them.
qsizetype lengthOfFirstGraphemes(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++seen == count) {
            const qsizetype end = finder.position();
            // One more boundary proves that text follows the cut. With count 2, "abc" gives 2,
            // while "ab" ends there and gives -1.
            return finder.toNextBoundary() >= 0 ? end : -1;
        }
    }
    return -1;
}

QString trimmedOfBlanks(QString text)
{
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    while (start < text.size() && isBlank(text[start])) {
        ++start;
    }
    qsizetype end = text.size();
    // Stopping at start keeps the length from going negative when the text is all blanks; the
    // result is then empty. Line breaks are not blanks here and stay.
    while (end > start && isBlank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

} // namespace

Episode::Episode() : PersistentModel(Kind::episode)
{
    // Each date reads the clock on its own, as four separate defaults would.
    m_createdAt = Platform::Clock::shared().now();
    m_updatedAt = Platform::Clock::shared().now();
    m_publishedAt = Platform::Clock::shared().now();
    // Counts elapsed seconds, not calendar days, so the local hour can shift across a daylight
    // saving change.
    m_expiresAt = Platform::Clock::shared().now().addSecs(kDefaultRetentionSeconds);
}

// Clears the pointers that the feed and the metadata hold to this episode, which would otherwise
// dangle. Both must still be alive here or have cleared their own link before. The metadata record
// is only unlinked, not deleted.
Episode::~Episode()
{
    if (m_feed) {
        PodcastFeed::detachMember(this, m_feed->m_episodes);
    }
    if (m_rssMetadata) {
        m_rssMetadata->m_episode = nullptr;
    }
}

void Episode::setFeed(PodcastFeed* feed)
{
    PodcastFeed::moveMember(this, m_feed, feed, &PodcastFeed::m_episodes);
    didChange();
}

void Episode::setRssMetadata(RSSItemMetadata* metadata)
{
    // A deleted record keeps no links; a deleted episode takes none either.
    const bool deletedSide = isDeleted() || (metadata && metadata->isDeleted());
    // A refused or repeated record leaves the links as they are, yet didChange() at the end still
    // runs.
    if (metadata != m_rssMetadata && !deletedSide) {
        if (m_rssMetadata) {
            m_rssMetadata->m_episode = nullptr;
            m_rssMetadata->didChange();
        }
        if (metadata) {
            // Keeps the link one to one. If A holds R1 and B holds R2, giving R2 to A leaves R1
            // without an episode and B without a record, and all four report a change.
            if (Episode* previousOwner = metadata->m_episode) {
                previousOwner->m_rssMetadata = nullptr;
                previousOwner->didChange();
            }
            metadata->m_episode = this;
            metadata->didChange();
        }
        m_rssMetadata = metadata;
    }
    didChange();
}

SourceKind Episode::sourceKind() const
{
    // An unknown raw text therefore also gets the local file symbols and gives no video reference
    // from its identifier.
    return fromRawValue<SourceKind>(m_sourceKindRaw).value_or(SourceKind::localFile);
}

FeedLanguage Episode::effectiveLanguage() const
{
    if (m_language) {
        return *m_language;
    }
    return m_feed ? m_feed->language() : FeedLanguage::english;
}

qint64 Episode::totalByteLength() const
{
    return m_audioByteLength + m_videoByteLength;
}

std::optional<QString> Episode::youtubeVideoReference() const
{
    if (m_youtubeURL) {
        return m_youtubeURL;
    }
    // The kind matters because a podcast item keeps its guid in the same field.
    return sourceKind() == SourceKind::youtube ? m_sourceIdentifier : std::nullopt;
}

QString Episode::mediaSymbolName() const
{
    const bool isLocal = sourceKind() == SourceKind::localFile;
    // Goes by the presence of file names, not by byte lengths. An episode with neither file falls
    // through to the sound symbols.
    if (m_audioFileName && m_videoFileName) {
        return QStringLiteral("music.note.tv");
    }
    if (m_videoFileName) {
        return isLocal ? QStringLiteral("film") : QStringLiteral("play.rectangle");
    }
    return isLocal ? QStringLiteral("music.note") : QStringLiteral("waveform");
}

QString Episode::mediaSummary() const
{
    QStringList parts;
    if (m_audioFileName) {
        parts << QStringLiteral("Audio");
    }
    if (m_videoFileName) {
        parts << QStringLiteral("Video");
    }
    return parts.isEmpty() ? QStringLiteral("No media") : parts.join(QStringLiteral(" + "));
}

std::optional<qint64> Episode::daysUntilAutoDelete() const
{
    if (!m_autoDeleteEnabled || !m_expiresAt || Preferences::shared().autoDeletePolicy() != AutoDeletePolicy::age) {
        return std::nullopt;
    }
    // With 36 hours left this gives 1; 12 hours after the deadline it gives 0, not -1.
    return wholeDaysBetween(Platform::Clock::shared().now(), *m_expiresAt);
}

std::optional<qint64> Episode::daysUntilOriginalExpires() const
{
    if (!m_originalExpiresAt) {
        return std::nullopt;
    }
    // With 36 hours left this gives 2, as the second day has begun.
    return daysBegunBetween(Platform::Clock::shared().now(), *m_originalExpiresAt);
}

QString Episode::menuTitle() const
{
    const qsizetype prefixLength = lengthOfFirstGraphemes(m_title, kMenuTitleLength);
    if (prefixLength < 0) {
        return m_title;
    }
    // A title of exactly 40 characters is returned untouched above; one of 41 becomes at most 40
    // plus the ellipsis. Trimming comes first so that no blank stands before the ellipsis.
    return trimmedOfBlanks(m_title.left(prefixLength)) + QChar(0x2026);
}

QString Episode::menuSubtitle() const
{
    // The channel name counts only without a feed; a feed with an empty title gives an empty name.
    const QString name = m_feed ? m_feed->title() : m_channelName.value_or(QStringLiteral("Unknown"));
    return name + QStringLiteral(" \u00B7 ") + relativeDateText(m_createdAt, Platform::Clock::shared().now());
}

std::optional<StyledText> descriptionSearchSnippet(const QString& title, const QString& description,
                                                   const QString& term)
{
    const std::optional<QString> trimmed = trimmedNonEmpty(term);
    if (!trimmed || localizedCaseInsensitiveContains(title, *trimmed)) {
        return std::nullopt;
    }
    // Searches the original text, not a lowered copy: lowering can change a text's length, and the
    // position must fit the description. A four-letter term found at 200 passes the range 200 to
    // 204 on.
    const qsizetype match = description.indexOf(*trimmed, 0, Qt::CaseInsensitive);
    if (match < 0) {
        return std::nullopt;
    }
    const QString snippet = matchSnippet(description, match, match + trimmed->size(), kSnippetRadius);
    return highlightedMatches(snippet, *trimmed);
}

std::optional<StyledText> Episode::searchSnippet(const QString& term) const
{
    // The notes are fetched from the store if need be, even when the title already holds the term.
    return descriptionSearchSnippet(m_title, episodeDescription(), term);
}

namespace {

// The same characters, not only equal ones: the kept texts hold on to the characters they were
// made from, so those are never freed and reused for another text meanwhile.
bool isSameText(const QString& a, const QString& b)
{
    // Takes the same time for any length. Equal texts in separate buffers give false, so a caller
    // may redo work but won't use a stale result.
    return a.constData() == b.constData() && a.size() == b.size() && a.isNull() == b.isNull();
}

Episode::SearchTexts::Field searchableField(const Episode::SearchTexts::Field* earlier, const QString& text,
                                            const QLocale& locale)
{
    if (earlier && (isSameText(earlier->source, text) || earlier->source == text)) {
        // Pairs the earlier form with the new text as its source, even when the two were only
        // equal. The next isFor() then succeeds by comparing pointers.
        return {text, earlier->text};
    }
    return {text, SearchableText(text, locale)};
}

} // namespace

std::shared_ptr<const Episode::SearchTexts> Episode::SearchTexts::make(const SearchTexts* earlier, const QString& title,
                                                                        const QString& description,
                                                                        const std::optional<QString>& channelName,
                                                                        const QLocale& locale)
{
    // Lowering depends on the locale, so nothing made under another one can be reused.
    if (earlier && earlier->localeName != locale.name()) {
        earlier = nullptr;
    }
    auto made = std::make_shared<SearchTexts>();
    made->localeName = locale.name();
    made->title = searchableField(earlier ? &earlier->title : nullptr, title, locale);
    made->description = searchableField(earlier ? &earlier->description : nullptr, description, locale);
    if (channelName) {
        made->channelName = searchableField(earlier && earlier->channelName ? &*earlier->channelName : nullptr,
                                            *channelName, locale);
    }
    return made;
}

bool Episode::SearchTexts::isFor(const QString& title, const QString& description,
                                 const std::optional<QString>& channel, const QLocale& locale) const
{
    // The has_value() comparison comes before the dereference: once it holds and channel is set,
    // channelName is set too.
    return localeName == locale.name() && isSameText(this->title.source, title) &&
           isSameText(this->description.source, description) && channelName.has_value() == channel.has_value() &&
           (!channel || isSameText(channelName->source, *channel));
}

bool Episode::SearchTexts::matches(const SearchQuery& query) const
{
    return title.text.contains(query) || description.text.contains(query) ||
           (channelName && channelName->text.contains(query));
}

std::shared_ptr<const Episode::SearchTexts> Episode::searchTexts(const QLocale& locale) const
{
    if (!m_searchTexts || !m_searchTexts->isFor(m_title, episodeDescription(), m_channelName, locale)) {
        // After a change of title alone, only the title is lowered again. The old texts stay alive
        // until make() returns, and other holders of them are not affected.
        m_searchTexts = SearchTexts::make(m_searchTexts.get(), m_title, episodeDescription(), m_channelName, locale);
    }
    return m_searchTexts;
}

void Episode::keepSearchTexts(std::shared_ptr<const SearchTexts> texts, const QLocale& locale) const
{
    // Drops texts whose job began before a later setTitle(), for example. If the notes are still
    // in the store, hand them over with keepStoredDescription() first: otherwise this check loads
    // them itself, and texts made from another buffer don't pass.
    if (texts && texts->isFor(m_title, episodeDescription(), m_channelName, locale)) {
        m_searchTexts = std::move(texts);
    }
}

std::shared_ptr<const Episode::DescribedChapters> Episode::DescribedChapters::read(const QString& description)
{
    auto made = std::make_shared<DescribedChapters>();
    // Shares the characters and keeps them alive, which the comparison in isFor() relies on.
    made->description = description;
    made->lines = Cuemark::readChapterLines(description);
    return made;
}

bool Episode::DescribedChapters::isFor(const QString& text) const
{
    return isSameText(description, text);
}

std::shared_ptr<const Episode::DescribedChapters> Episode::describedChapters() const
{
    // Unlike the search texts, an equal description in a new buffer is read again in full.
    if (!m_describedChapters || !m_describedChapters->isFor(episodeDescription())) {
        m_describedChapters = DescribedChapters::read(episodeDescription());
    }
    return m_describedChapters;
}

void Episode::keepDescribedChapters(std::shared_ptr<const DescribedChapters> chapters) const
{
    if (chapters && chapters->isFor(episodeDescription())) {
        m_describedChapters = std::move(chapters);
    }
}

bool Episode::matchesSearch(const QString& query) const
{
    return matchesSearch(SearchQuery(query, QLocale()));
}

bool Episode::matchesSearch(const SearchQuery& query) const
{
    // Uses the default locale's texts, so the query should be made under that locale too.
    return searchTexts()->matches(query);
}

void Episode::loadDescription() const
{
    const ModelContext* context = modelContext();
    // Without a context or a stored text the loaded flag stays false, so the next
    // episodeDescription() tries again.
    std::optional<QString> stored = context ? context->storedEpisodeDescription(*this) : std::nullopt;
    // Unread notes read as empty meanwhile and stay in the store as they are: a save keeps them.
    if (stored) {
        // Set without didChange(), since reading the notes doesn't alter the episode.
        m_episodeDescription = std::move(*stored);
        m_descriptionLoaded = true;
    }
}

void Episode::keepStoredDescription(QString stored) const
{
    // Notes set while the store was being read on another thread have already raised the flag, so
    // the late stored text can't overwrite them.
    if (!m_descriptionLoaded) {
        m_episodeDescription = std::move(stored);
        m_descriptionLoaded = true;
    }
}

} // namespace Wavelore
