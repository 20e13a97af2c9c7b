/*
 * Packs an item's texts into one UTF-8 block and reads them back through a table of end offsets,
 * where each text begins at the end of the one before. The setters funnel into one splice that
 * keeps these offsets in step, while a bit per field tells an absent value from an empty one. The
 * plain description is either stored or rendered from the HTML on request, and equality and
 * hashing work on the resulting text so that both forms agree.
 */
#include "Wavelore/Subscriptions/RSSValues.h"

#include "Wavelore/Subscriptions/RSSText.h"
#include "Wavelore/Support/TextHelpers.h"

#include <algorithm>

namespace Wavelore {

// The view points into the item's block, so it must not be kept across a setter call, which may
// move or shift the bytes.
QByteArrayView RSSItem::utf8(Field field) const
{
    const quint32 begin = field == 0 ? 0 : m_ends[field - 1];
    return QByteArrayView(m_texts.constData() + begin, qsizetype(m_ends[field] - begin));
}

std::optional<QString> RSSItem::optionalText(Field field) const
{
    return has(field) ? std::optional<QString>(text(field)) : std::nullopt;
}

// An optional URL that is present but empty comes back as an empty QUrl, not as none, because
// presence is read from its bit and not from the bytes.
QUrl RSSItem::url(Field field) const
{
    const QByteArrayView encoded = utf8(field);
    return encoded.isEmpty() ? QUrl() : QUrl(QString::fromUtf8(encoded));
}

std::optional<QUrl> RSSItem::optionalURL(Field field) const
{
    return has(field) ? std::optional<QUrl>(url(field)) : std::nullopt;
}

// Bits 0 to 12 belong to the texts and 13 and 14 to the two numbers, so the mask fits 16 bits; two
// more fields would overflow it.
void RSSItem::mark(Field field, bool present)
{
    if (present) {
        m_present |= quint16(1u << field);
    } else {
        m_present &= quint16(~(1u << field));
    }
}

// Replaces one text in the block and moves the offsets behind it. With "ab" and "cde" stored
// first, the ends are 2 and 5; setting the first to "x" gives a change of -1 and ends of 1 and 4.
// Offsets are 32 bits wide, so an item's texts together must stay below 4 GiB.
void RSSItem::setUTF8(Field field, QByteArrayView value)
{
    const quint32 begin = field == 0 ? 0 : m_ends[field - 1];
    const quint32 end = m_ends[field];
    if (end == quint32(m_texts.size()) && begin == end) {
        // Texts set in their order, as the parser does, are only appended.
        m_texts.append(value);
    } else {
        m_texts.replace(begin, end - begin, value);
    }
    // Signed, since a shorter value moves the ends back.
    const qint64 change = value.size() - qint64(end - begin);
    // Starts at the field itself, whose own end moves too; the empty texts after it must follow,
    // or their ranges would start before their predecessor's end.
    for (int later = field; later < TextCount; ++later) {
        m_ends[later] = quint32(m_ends[later] + change);
    }
}

void RSSItem::setText(Field field, QStringView value)
{
    setUTF8(field, value.toUtf8());
}

// An absent value also empties the stored bytes, because equality compares the bytes of absent
// fields too and leftovers would make equal items differ.
void RSSItem::setOptionalText(Field field, const std::optional<QString>& value)
{
    mark(field, value.has_value());
    setUTF8(field, value ? value->toUtf8() : QByteArray());
}

// The fully encoded form reads back as an equal URL; an empty one stands for the empty URL.
void RSSItem::setURL(Field field, const QUrl& value)
{
    setUTF8(field, value.toEncoded());
}

void RSSItem::setOptionalURL(Field field, const std::optional<QUrl>& value)
{
    mark(field, value.has_value());
    setUTF8(field, value ? value->toEncoded() : QByteArray());
}

std::optional<qint64> RSSItem::number(Field field, qint64 value) const
{
    return has(field) ? std::optional<qint64>(value) : std::nullopt;
}

// An absent number resets its slot to 0, so comparing the raw slots along with the presence bits
// is enough for equality. A present 0 stays distinct through its bit.
void RSSItem::setNumber(Field field, qint64& slot, std::optional<qint64> value)
{
    mark(field, value.has_value());
    slot = value.value_or(0);
}

QString RSSItem::plainDescription() const
{
    if (!m_plainFromHTML) {
        return text(PlainDescription);
    }
    return has(HtmlDescription) ? htmlToPlainText(text(HtmlDescription)) : QString();
}

QString RSSItem::plainDescriptionStart(qsizetype length) const
{
    // A UTF-16 unit takes at most 4 bytes of UTF-8, so the first 4 × length bytes hold the first
    // length units whole.
    if (!m_plainFromHTML) {
        const QByteArrayView stored = utf8(PlainDescription);
        return textStart(QString::fromUtf8(stored.first(std::min(stored.size(), 4 * length))), length);
    }
    if (!has(HtmlDescription)) {
        return {};
    }
    // Markup takes room of its own: a generous start of the HTML, cut before a tag it would
    // split, gives the plain text's start.
    QByteArrayView html = utf8(HtmlDescription);
    // For a length of 100, at most 1600 bytes of HTML are converted.
    if (const qsizetype room = 16 * length; html.size() > room) {
        html = html.first(room);
        // A last "<" behind the last ">" means the cut fell inside a tag: "<p>Hi <b" becomes
        // "<p>Hi ". Without any "<" both searches can give -1 and nothing is cut.
        if (const qsizetype open = html.lastIndexOf('<'); open > html.lastIndexOf('>')) {
            html = html.first(open);
        }
    }
    return textStart(htmlToPlainText(QString::fromUtf8(html)), length);
}

void RSSItem::setPlainDescription(const QString& value)
{
    m_plainFromHTML = false;
    setText(PlainDescription, value);
}

// Only the choice is recorded, so the HTML may be set before or after this call and later changes
// to it show through. The stored copy is dropped.
void RSSItem::setPlainDescriptionFromHTML()
{
    m_plainFromHTML = true;
    setUTF8(PlainDescription, {});
}

namespace {
const QString& defaultEnclosureMime()
{
    static const QString mime = QStringLiteral("audio/mpeg");
    return mime;
}
} // namespace

QString RSSItem::enclosureMime() const
{
    return has(EnclosureMime) ? text(EnclosureMime) : defaultEnclosureMime();
}

// Setting the usual type clears the presence bit, so such an item equals one whose type was never
// set. An empty string is not the usual type: it is marked present and reads back empty.
void RSSItem::setEnclosureMime(const QString& value)
{
    // The usual type is not held at all.
    const bool usual = value == defaultEnclosureMime();
    mark(EnclosureMime, !usual);
    setUTF8(EnclosureMime, usual ? QByteArray() : value.toUtf8());
}

// Leaves the plain description out because its stored bytes are empty when it comes from the HTML,
// so they cannot be compared without knowing how each item holds it.
bool RSSItem::sameFieldsApartFromPlainDescription(const RSSItem& other) const
{
    if (m_present != other.m_present || m_pubDate != other.m_pubDate || m_durationSeconds != other.m_durationSeconds
        || m_enclosureLength != other.m_enclosureLength || m_itunesEpisodeNumber != other.m_itunesEpisodeNumber
        || m_itunesSeasonNumber != other.m_itunesSeasonNumber) {
        return false;
    }
    for (int field = 0; field < TextCount; ++field) {
        if (field != PlainDescription && utf8(Field(field)) != other.utf8(Field(field))) {
            return false;
        }
    }
    return true;
}

bool RSSItem::operator==(const RSSItem& other) const
{
    if (!sameFieldsApartFromPlainDescription(other)) {
        return false;
    }
    // Held the same way, the plain descriptions are equal when their texts (or the HTML they
    // are made from, compared above) are.
    if (m_plainFromHTML == other.m_plainFromHTML) {
        return utf8(PlainDescription) == other.utf8(PlainDescription);
    }
    // One item stores the text and the other derives it, so both are brought to plain text; this
    // is the only case that needs a conversion.
    return plainDescription() == other.plainDescription();
}

bool RSSItem::isVideo() const
{
    return enclosureMime().toLower().startsWith(QStringLiteral("video/")) || has(HlsVideoURL);
}

// Presence decides, not the value: a season of 0 alone still gives "Season 0".
std::optional<QString> RSSItem::episodeLabel() const
{
    const std::optional<qint64> season = itunesSeasonNumber();
    const std::optional<qint64> episode = itunesEpisodeNumber();
    if (season && episode) {
        return QStringLiteral("S%1E%2").arg(*season).arg(*episode);
    }
    if (season) {
        return QStringLiteral("Season %1").arg(*season);
    }
    if (episode) {
        return QStringLiteral("Ep %1").arg(*episode);
    }
    return std::nullopt;
}

// Hashes the plain description as text, not the way it is held, since items that differ only in
// that compare equal and must hash alike. A field added to the equality can be added here too, but
// one that equality ignores must not be.
size_t qHash(const RSSItem& item, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.guid());
    seed = combine(seed, item.title());
    seed = hashOptional(item.itunesTitle(), seed);
    seed = hashOptional(item.htmlDescription(), seed);
    seed = combine(seed, item.plainDescription());
    seed = hashOptional(item.link(), seed);
    seed = hashOptional(item.author(), seed);
    seed = combine(seed, item.pubDate());
    seed = combine(seed, item.durationSeconds());
    seed = combine(seed, item.enclosureURL());
    seed = combine(seed, item.enclosureMime());
    seed = combine(seed, item.enclosureLength());
    seed = hashOptional(item.hlsVideoURL(), seed);
    seed = hashOptional(item.imageURL(), seed);
    seed = hashOptional(item.itunesEpisodeNumber(), seed);
    seed = hashOptional(item.itunesSeasonNumber(), seed);
    seed = hashOptional(item.itunesEpisodeType(), seed);
    seed = hashOptional(item.itunesSubtitle(), seed);
    return seed;
}

size_t qHash(const RSSChannel& channel, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, channel.title);
    seed = combine(seed, channel.description);
    seed = hashOptional(channel.htmlDescription, seed);
    seed = hashOptional(channel.link, seed);
    seed = hashOptional(channel.language, seed);
    seed = hashOptional(channel.itunesType, seed);
    seed = hashOptional(channel.itunesCategory, seed);
    seed = hashOptional(channel.author, seed);
    seed = hashOptional(channel.artworkURL, seed);
    seed = hashOptional(channel.canonicalFeedURL, seed);
    // Each item's hash seeds the next, so the order of the items counts, as it does in the list's
    // equality.
    for (const RSSItem& item : channel.items) {
        seed = qHash(item, seed);
    }
    return seed;
}

} // namespace Wavelore
