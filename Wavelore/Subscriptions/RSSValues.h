#pragma once

#include "Wavelore/Support/Dates.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace Wavelore {

// One item of a parsed podcast feed. A plain value; only items with an enclosure exist.
//
// A large feed holds tens of thousands of items, so an item keeps its texts as UTF-8 in one
// block of its own (URLs as their encoded text) and turns them into QString and QUrl only when
// asked. The plain description, when it is the HTML description's plain text, is made from the
// HTML each time it is asked for instead of being held twice. A text cannot keep a lone UTF-16
// surrogate; it reads back as U+FFFD.
class RSSItem {
public:
    // the guid text, else the enclosure URL's absolute text
    QString guid() const { return text(Guid); }
    void setGuid(const QString& value) { setText(Guid, value); }
    // "Untitled Episode" when the feed gives none
    QString title() const { return text(Title); }
    void setTitle(const QString& value) { setText(Title, value); }
    std::optional<QString> itunesTitle() const { return optionalText(ItunesTitle); }
    void setItunesTitle(const std::optional<QString>& value) { setOptionalText(ItunesTitle, value); }
    // as written, when the description is HTML
    std::optional<QString> htmlDescription() const { return optionalText(HtmlDescription); }
    void setHtmlDescription(const std::optional<QString>& value) { setOptionalText(HtmlDescription, value); }
    QString plainDescription() const;
    // The plain description's first `length` characters (fewer when it is shorter), made from
    // only as much of the stored text as they take: a row shows two lines of a description that
    // may run to megabytes.
    QString plainDescriptionStart(qsizetype length) const;
    void setPlainDescription(const QString& value);
    // The plain description becomes the plain text of the HTML description, whatever that is.
    void setPlainDescriptionFromHTML();
    std::optional<QString> link() const { return optionalText(Link); }
    void setLink(const std::optional<QString>& value) { setOptionalText(Link, value); }
    std::optional<QString> author() const { return optionalText(Author); }
    void setAuthor(const std::optional<QString>& value) { setOptionalText(Author, value); }
    QDateTime pubDate() const { return m_pubDate; }
    void setPubDate(const QDateTime& value) { m_pubDate = value; }
    double durationSeconds() const { return m_durationSeconds; }
    void setDurationSeconds(double value) { m_durationSeconds = value; }
    QUrl enclosureURL() const { return url(EnclosureURL); }
    void setEnclosureURL(const QUrl& value) { setURL(EnclosureURL, value); }
    // "audio/mpeg" unless set
    QString enclosureMime() const;
    void setEnclosureMime(const QString& value);
    qint64 enclosureLength() const { return m_enclosureLength; }
    void setEnclosureLength(qint64 value) { m_enclosureLength = value; }
    // an HLS playlist offered as an alternative source
    std::optional<QUrl> hlsVideoURL() const { return optionalURL(HlsVideoURL); }
    void setHlsVideoURL(const std::optional<QUrl>& value) { setOptionalURL(HlsVideoURL, value); }
    std::optional<QUrl> imageURL() const { return optionalURL(ImageURL); }
    void setImageURL(const std::optional<QUrl>& value) { setOptionalURL(ImageURL, value); }
    std::optional<qint64> itunesEpisodeNumber() const { return number(EpisodeNumber, m_itunesEpisodeNumber); }
    void setItunesEpisodeNumber(std::optional<qint64> value) { setNumber(EpisodeNumber, m_itunesEpisodeNumber, value); }
    std::optional<qint64> itunesSeasonNumber() const { return number(SeasonNumber, m_itunesSeasonNumber); }
    void setItunesSeasonNumber(std::optional<qint64> value) { setNumber(SeasonNumber, m_itunesSeasonNumber, value); }
    std::optional<QString> itunesEpisodeType() const { return optionalText(ItunesEpisodeType); }
    void setItunesEpisodeType(const std::optional<QString>& value) { setOptionalText(ItunesEpisodeType, value); }
    std::optional<QString> itunesSubtitle() const { return optionalText(ItunesSubtitle); }
    void setItunesSubtitle(const std::optional<QString>& value) { setOptionalText(ItunesSubtitle, value); }

    // Row identity in lists; the guid.
    QString id() const { return guid(); }
    // A video enclosure type (any letter case) or an HLS playlist.
    bool isVideo() const;
    // "S2E14", "Season 2", "Ep 14", or none without season and episode.
    std::optional<QString> episodeLabel() const;

    // Gives back the room the texts were given while the item was being built.
    void squeeze() { m_texts.squeeze(); }

    // Every field equal.
    bool operator==(const RSSItem& other) const;

private:
    // The texts in the order they lie in the block; the last two bits mark the numbers.
    enum Field : quint8 {
        Guid,
        Title,
        ItunesTitle,
        HtmlDescription,
        PlainDescription,
        Link,
        Author,
        EnclosureURL,
        EnclosureMime,
        HlsVideoURL,
        ImageURL,
        ItunesEpisodeType,
        ItunesSubtitle,
        TextCount,
        EpisodeNumber = TextCount,
        SeasonNumber,
    };

    QByteArrayView utf8(Field field) const;
    QString text(Field field) const { return QString::fromUtf8(utf8(field)); }
    std::optional<QString> optionalText(Field field) const;
    QUrl url(Field field) const;
    std::optional<QUrl> optionalURL(Field field) const;
    void setText(Field field, QStringView value);
    void setOptionalText(Field field, const std::optional<QString>& value);
    void setURL(Field field, const QUrl& value);
    void setOptionalURL(Field field, const std::optional<QUrl>& value);
    void setUTF8(Field field, QByteArrayView value);
    bool has(Field field) const { return m_present & (1u << field); }
    void mark(Field field, bool present);
    std::optional<qint64> number(Field field, qint64 value) const;
    void setNumber(Field field, qint64& slot, std::optional<qint64> value);
    bool sameFieldsApartFromPlainDescription(const RSSItem& other) const;

    QByteArray m_texts; // every text, one after another
    std::array<quint32, TextCount> m_ends{}; // where each text ends in m_texts
    quint16 m_present = 0; // which optional fields are present
    bool m_plainFromHTML = false;
    QDateTime m_pubDate = distantPast();
    double m_durationSeconds = 0;
    qint64 m_enclosureLength = 0;
    qint64 m_itunesEpisodeNumber = 0;
    qint64 m_itunesSeasonNumber = 0;
};

} // namespace Wavelore

// An item moves in memory as its bytes, so a growing list of items is reallocated in place.
Q_DECLARE_TYPEINFO(Wavelore::RSSItem, Q_RELOCATABLE_TYPE);

namespace Wavelore {

// A parsed podcast feed. A plain value.
struct RSSChannel {
    QString title; // never empty: the feed URL's host, else "Podcast"
    QString description; // plain text
    std::optional<QString> htmlDescription; // as written, when it held markup
    std::optional<QString> link;
    std::optional<QString> language;
    std::optional<QString> itunesType; // lower-cased
    std::optional<QString> itunesCategory;
    std::optional<QString> author;
    std::optional<QUrl> artworkURL;
    std::optional<QUrl> canonicalFeedURL; // the atom self link, else the URL fetched
    QList<RSSItem> items; // document order

    bool operator==(const RSSChannel&) const = default;
};

// One subscription of an OPML list.
struct OPMLEntry {
    QString title;
    QUrl url;
};

size_t qHash(const RSSItem& item, size_t seed = 0);
size_t qHash(const RSSChannel& channel, size_t seed = 0);

// Hash helpers shared by the value types of this folder: an absent optional hashes differently
// from every present value.
template<typename T>
size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    using ::qHash;
    return value ? qHash(*value, seed ^ 0x9e3779b9u) : seed;
}

} // namespace Wavelore
