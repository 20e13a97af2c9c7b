#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Reading HLS playlists: the lines of a playlist, the renditions of a master playlist and the
// segments of a media playlist. Pure functions; URLs are resolved against the playlist's own URL.
namespace Wavelore::HLS {

// The text split at every line break (LF, CR, CRLF, VT, FF, NEL, LS, PS); empty lines dropped,
// nothing trimmed.
QStringList playlistLines(const QString& text);

// The value of the first URI="…" of a line, resolved against the base; none without one.
std::optional<QUrl> uriAttribute(const QString& line, const QUrl& base);

struct StreamVariant {
    int height = 0;
    QUrl url;
};

// An "#EXT-X-STREAM-INF:" line with a RESOLUTION and the URI on the next line.
std::optional<StreamVariant> streamVariant(const QStringList& lines, qsizetype index, const QUrl& base);

struct Renditions {
    QUrl videoPlaylist;
    std::optional<QUrl> audioPlaylist;
};

// The tallest video variant (the first of equal heights) and the first audio rendition of a
// master playlist; a playlist that lists segments itself is its own video playlist. With
// `soundAllowed`, the sound alone is chosen where the master offers it so, in the video
// playlist's place and with no audio playlist: the audio rendition the richest variant plays
// with (its group's default, else its first), else, when the variants name no picture size (a
// show's sound at several bit rates), the variant of the greatest bandwidth. Throws corruptFile
// when there is neither a variant nor a segment.
Renditions chooseRenditions(const QString& masterText, const QUrl& masterURL, bool soundAllowed = false);

// The segment URLs of a media playlist in order. Throws corruptFile for a playlist without
// segments and for an encrypted one.
QList<QUrl> segmentURLs(const QString& playlistText, const QUrl& playlistURL);

// A piece of a media playlist's media: a whole resource, or `length` bytes of it from `offset`.
struct MediaSegment {
    QUrl url;
    std::optional<qint64> offset;
    qint64 length = 0;
    bool initSection = false;

    friend bool operator==(const MediaSegment&, const MediaSegment&) = default;
};

// The pieces a media playlist's media is joined from, in order: each segment, whole or the byte
// range its "#EXT-X-BYTERANGE" gives (a range without an offset follows the one before it in the
// same resource), and in front of the segments it applies to the initialisation section an
// "#EXT-X-MAP" names (fragmented MPEG-4 segments cannot be read without it). Throws as
// segmentURLs does.
QList<MediaSegment> mediaSegments(const QString& playlistText, const QUrl& playlistURL);

} // namespace Wavelore::HLS
