#include "CuemarkKit/ID3Format.h"
#include "CuemarkKit/ID3Service.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <functional>

namespace Cuemark::ID3Service {

using namespace detail;

namespace {

// Turns picture views into owned bytes. Sharing equal pictures copies a picture that many
// chapters carry only once.
class PictureBytes {
public:
    enum Mode { CopyEach, ShareEqual };
    explicit PictureBytes(Mode mode = CopyEach) : m_mode(mode) {}

    std::optional<QByteArray> take(std::optional<QByteArrayView> view)
    {
        if (!view) {
            return std::nullopt;
        }
        if (m_mode == CopyEach) {
            return view->toByteArray();
        }
        const size_t key = qHash(*view);
        for (auto it = m_known.constFind(key); it != m_known.constEnd() && it.key() == key; ++it) {
            if (QByteArrayView(*it) == *view) {
                return *it;
            }
        }
        const QByteArray copy = view->toByteArray();
        m_known.insert(key, copy);
        return copy;
    }

private:
    Mode m_mode;
    QMultiHash<size_t, QByteArray> m_known;
};

// Bytes that are not UTF-16 (an odd count, an unpaired surrogate) give no text rather than
// replacement characters.
QString decodeUtf16(const QByteArray& bytes, QStringConverter::Encoding encoding)
{
    if (bytes.size() % 2 != 0) {
        return QString();
    }
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return QString();
    }
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const QChar c = decoded.at(i);
        if (c.isHighSurrogate() && i + 1 < decoded.size() && decoded.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            return QString();
        }
    }
    return decoded;
}

QString decodeText(const QByteArray& body)
{
    if (body.isEmpty()) {
        return QString();
    }
    QByteArray text = body.mid(1);
    switch (byteAt(body, 0)) {
    case 0:
        return QString::fromLatin1(text);
    case 1:
        // With a byte-order mark as the format asks; without one, big-endian like encoding 2.
        if (text.startsWith("\xFF\xFE")) {
            return decodeUtf16(text.mid(2), QStringConverter::Utf16LE);
        }
        if (text.startsWith("\xFE\xFF")) {
            text.remove(0, 2);
        }
        return decodeUtf16(text, QStringConverter::Utf16BE);
    case 2:
        return decodeUtf16(text, QStringConverter::Utf16BE);
    default: {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = decoder.decode(text);
        return decoder.hasError() ? QString() : decoded;
    }
    }
}

std::optional<ParsedChapter> parseChapterFrameInto(const QByteArray& body, int majorVersion, PictureBytes& pictures)
{
    const std::optional<qsizetype> zero = indexOfZero(body, 0);
    if (!zero) {
        return std::nullopt;
    }
    const qint64 q = *zero + 1;
    if (body.size() < q + 16) {
        return std::nullopt;
    }
    ParsedChapter chapter;
    chapter.elementID = QString::fromLatin1(body.left(*zero));
    chapter.startMs = bigEndian32(body, q);
    chapter.endMs = bigEndian32(body, q + 4);
    // Chapter frames hold no version 2.2 sub-frames; below version 4 sizes are plain. Their
    // sub-frames are read as stored: no tagger compresses them.
    walkFrames(body, q + 16, majorVersion < 4 ? 3 : majorVersion, false, 0, [&](RawFrame&& sub) {
        if (sub.id == QLatin1String("TIT2")) {
            chapter.title = decodeTextFrame(sub.data);
        } else if (sub.id == QLatin1String("APIC")) {
            chapter.imageData = pictures.take(pictureView(sub.data));
        }
    });
    return chapter;
}

} // namespace

std::optional<FrameList> readFrames(const QByteArray& bytes)
{
    QByteArray storage;
    std::optional<FrameList> frames = readFramesShallow(bytes, storage);
    if (frames) {
        for (RawFrame& frame : frames->frames) {
            frame.data = QByteArray(frame.data.constData(), frame.data.size());
        }
    }
    return frames;
}

std::optional<ParsedChapter> parseChapterFrame(const QByteArray& body, int majorVersion)
{
    PictureBytes pictures;
    return parseChapterFrameInto(body, majorVersion, pictures);
}

QStringList parseTableOfContents(const QByteArray& body)
{
    QStringList children;
    const std::optional<qsizetype> zero = indexOfZero(body, 0);
    if (!zero || body.size() < *zero + 3) {
        return children;
    }
    // Reads up to `count` names from `p` on; with `whole`, only a full run of names that are none
    // of them empty is taken. Whether it took them.
    qsizetype p = *zero + 3;
    const auto take = [&](int count, bool whole) {
        QStringList names;
        qsizetype at = p;
        while (names.size() < count) {
            const std::optional<qsizetype> terminator = indexOfZero(body, at);
            if (!terminator || (whole && *terminator == at)) {
                break;
            }
            names.append(QString::fromLatin1(body.mid(at, *terminator - at)));
            at = *terminator + 1;
        }
        if (whole && names.size() < count) {
            return false;
        }
        children.append(names);
        p = at;
        return names.size() == count;
    };
    // The count is one byte: a writer that puts more children in one table (ffmpeg does, for
    // every chapter of a file) stores their number modulo 256 and names them all. So past the
    // count, names are read 256 more at a time while a whole run of 256 follows. Sub-frames that
    // may follow the names start with a header whose flag bytes are zeros: they never read as
    // 256 names that are none of them empty.
    if (take(byteAt(body, *zero + 2), false)) {
        while (take(256, true)) {
        }
    }
    return children;
}

std::optional<QByteArray> parsePicture(const QByteArray& body)
{
    return PictureBytes().take(pictureView(body));
}

QString decodeTextFrame(const QByteArray& body)
{
    QString text = decodeText(body);
    // Writers end text with a terminator; it is not part of the title.
    while (text.endsWith(QChar(0))) {
        text.chop(1);
    }
    return text;
}

ParsedTag parseTag(const QByteArray& fileBytes)
{
    ParsedTag result;
    QByteArray storage;
    const std::optional<FrameList> tag = readFramesShallow(fileBytes, storage);
    if (!tag) {
        return result;
    }
    // Chapters often carry the same picture; equal pictures share one buffer.
    PictureBytes pictures(PictureBytes::ShareEqual);
    QHash<QString, ParsedChapter> chaptersById;
    QList<QString> firstSeen; // element IDs in tag order
    // Tables of contents by element ID; the top-level one (flag 0x02; of several the last) names
    // chapters and child tables, whose chapters take their place in its order. Without one the
    // last table decides.
    QHash<QString, QStringList> tables;
    QString topLevel;
    QString lastTable;
    for (const RawFrame& frame : tag->frames) {
        if (frame.id == QLatin1String("CHAP")) {
            if (std::optional<ParsedChapter> chapter = parseChapterFrameInto(frame.data, tag->majorVersion, pictures)) {
                if (!chaptersById.contains(chapter->elementID)) {
                    firstSeen.append(chapter->elementID);
                }
                chaptersById.insert(chapter->elementID, std::move(*chapter));
            }
        } else if (frame.id == QLatin1String("CTOC")) {
            const qsizetype zero = frame.data.indexOf('\0');
            const QString elementID = QString::fromLatin1(frame.data.left(zero < 0 ? 0 : zero));
            tables.insert(elementID, parseTableOfContents(frame.data));
            lastTable = elementID;
            if (zero >= 0 && zero + 1 < frame.data.size() && (quint8(frame.data[zero + 1]) & 0x02)) {
                topLevel = elementID;
            }
        }
    }
    if (const qsizetype own = ownPictureFrame(*tag); own >= 0) {
        const std::optional<QByteArray> body = pictureFrameBody(tag->frames.at(own), tag->majorVersion);
        result.defaultImage = pictures.take(pictureView(*body));
    }
    QStringList order;
    QSet<QString> visited; // a table that names itself or an ancestor is read once
    const std::function<void(const QString&)> expand = [&](const QString& table) {
        if (visited.contains(table)) {
            return;
        }
        visited.insert(table);
        for (const QString& child : tables.value(table)) {
            if (!chaptersById.contains(child) && tables.contains(child)) {
                expand(child);
            } else {
                order.append(child);
            }
        }
    };
    if (!tables.isEmpty()) {
        expand(topLevel.isNull() ? lastTable : topLevel);
    }
    QSet<QString> listed;
    for (const QString& elementID : std::as_const(order)) {
        const auto found = chaptersById.constFind(elementID);
        if (found != chaptersById.constEnd()) {
            result.chapters.append(*found);
            listed.insert(elementID);
        }
    }
    // A table names at most 255 chapters. A full one may have been cut short, so the chapters it
    // could not name follow; a table with room left names exactly the chapters it wants.
    if (order.isEmpty() || order.size() >= kMaximumTableEntries) {
        QList<ParsedChapter> unlisted;
        for (const QString& elementID : std::as_const(firstSeen)) {
            if (!listed.contains(elementID)) {
                unlisted.append(chaptersById.value(elementID));
            }
        }
        std::stable_sort(unlisted.begin(), unlisted.end(),
                         [](const ParsedChapter& a, const ParsedChapter& b) { return a.startMs < b.startMs; });
        result.chapters.append(unlisted);
    }
    return result;
}

} // namespace Cuemark::ID3Service
