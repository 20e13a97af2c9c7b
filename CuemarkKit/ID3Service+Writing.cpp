#include "CuemarkKit/CuemarkError.h"
#include "Platform/Async/Concurrent.h"
#include "CuemarkKit/ID3Format.h"
#include "CuemarkKit/ID3Service.h"
#include "CuemarkKit/ImageService.h"

#include "Platform/Log.h"
#include "Platform/Text.h"
#include "Platform/WriteFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Cuemark::ID3Service {

using namespace detail;

namespace {

void checkTime(qint64 ms, const QString& what)
{
    if (ms < 0 || ms > kMaximumTimeMs) {
        throw cuemarkError(ChapterTimeOutOfRange,
                           QStringLiteral("%1 lies at %2 ms, which a chapter tag cannot hold (0 to %3 ms).")
                               .arg(what)
                               .arg(ms)
                               .arg(kMaximumTimeMs));
    }
}

qint64 lastChapterEnd(double duration)
{
    if (!std::isfinite(duration)) {
        throw cuemarkError(InvalidDuration, QStringLiteral("The media duration is not a number, so the last chapter "
                                                           "has no end."));
    }
    const double ms = std::max(0.0, std::trunc(duration * 1000));
    if (ms > double(kMaximumTimeMs)) {
        throw cuemarkError(
            ChapterTimeOutOfRange,
            QStringLiteral("The media is too long for a chapter tag (more than %1 ms).").arg(kMaximumTimeMs));
    }
    return qint64(ms);
}

// Version 2.2 frames that have a later twin with the same body layout: the frames of version 2.3
// and those that music programs write beside them (compilation, sort orders, grouping, movement).
// The link frame names its target in three letters, so it has none.
const QHash<QByteArray, QByteArray>& version22Names()
{
    static const QHash<QByteArray, QByteArray> names{
        {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
        {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TYE", "TYER"}, {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TCO", "TCON"},
        {"TCM", "TCOM"}, {"TXT", "TEXT"}, {"TEN", "TENC"}, {"TCR", "TCOP"}, {"TPB", "TPUB"}, {"TBP", "TBPM"},
        {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TXX", "TXXX"}, {"COM", "COMM"}, {"ULT", "USLT"}, {"WXX", "WXXX"},
        {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TMT", "TMED"},
        {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TRC", "TSRC"},
        {"TRD", "TRDA"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TCP", "TCMP"}, {"TS2", "TSO2"}, {"TSA", "TSOA"},
        {"TSC", "TSOC"}, {"TSP", "TSOP"}, {"TST", "TSOT"}, {"GP1", "GRP1"}, {"MVN", "MVNM"}, {"MVI", "MVIN"},
        {"IPL", "IPLS"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
        {"WPB", "WPUB"}, {"UFI", "UFID"}, {"CNT", "PCNT"}, {"POP", "POPM"}, {"GEO", "GEOB"}, {"SLT", "SYLT"},
        {"ETC", "ETCO"}, {"MLL", "MLLT"}, {"STC", "SYTC"}, {"MCI", "MCDI"}, {"BUF", "RBUF"}, {"RVA", "RVAD"},
        {"EQU", "EQUA"}, {"REV", "RVRB"}, {"CRA", "AENC"},
    };
    return names;
}

// Text of a frame body part in the frame's encoding: 0 Latin-1, 1 UTF-16 with BOM, 2 UTF-16
// big-endian, 3 UTF-8. Terminators between values are kept as U+0000.
QString textIn(quint8 encoding, const QByteArray& bytes)
{
    switch (encoding) {
    case 2:
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes);
    case 3:
        return QString::fromUtf8(bytes);
    default:
        return QString::fromLatin1(bytes);
    }
}

// Text as version 2.3 holds it outside Latin-1: UTF-16 with a BOM before each value.
QByteArray utf16WithBOM(const QString& text)
{
    QByteArray out;
    const QStringList values = text.split(QChar(0));
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out.append(2, '\0');
        }
        if (values[i].isEmpty() && i == values.size() - 1 && i > 0) {
            break; // the terminator after the last value
        }
        out.append("\xFF\xFE", 2);
        for (const QChar c : values[i]) {
            out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        }
    }
    return out;
}

// A text body in version 2.3's terms: plain ASCII as Latin-1, anything else as UTF-16 with a BOM.
// Version 2.3 has no UTF-8, and Latin-1 beyond ASCII is shown in the local code page by some
// readers.
QByteArray version23TextBody(const QString& text)
{
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii ? '\0' + text.toLatin1() : '\x01' + utf16WithBOM(text);
}

// The text frames: those whose IDs start with T, the people list, and the grouping and movement
// frames that music programs write in the text frames' layout.
bool isTextFrame(const QByteArray& id)
{
    static const QSet<QByteArray> others{"IPLS", "GRP1", "MVNM", "MVIN"};
    return id.startsWith('T') || others.contains(id);
}

// A part of a frame body, as far as converting the frame's text needs to know it.
struct Field {
    enum Kind : quint8 {
        Latin1,      // ISO-8859-1 text with its terminator, in every encoding of the frame
        Bytes,       // `length` bytes
        Text,        // one text in the frame's encoding, with its terminator
        Texts,       // text in the frame's encoding up to the end, terminators between its values
        SyncedTexts, // up to the end: a text with its terminator, then a four-byte time stamp
        Rest,        // the bytes up to the end
    } kind;
    int length = 0;
};

// The layout of every frame whose text follows an encoding byte; nothing for other frames.
std::optional<QList<Field>> encodedLayout(const QByteArray& id)
{
    using F = Field;
    if (isTextFrame(id)) {
        return QList<Field>{{F::Texts}};
    }
    static const QHash<QByteArray, QList<Field>> layouts{
        {"COMM", {{F::Bytes, 3}, {F::Texts}}},
        {"USLT", {{F::Bytes, 3}, {F::Texts}}},
        {"USER", {{F::Bytes, 3}, {F::Texts}}},
        {"WXXX", {{F::Text}, {F::Rest}}},
        // MIME type, picture type, description, picture.
        {"APIC", {{F::Latin1}, {F::Bytes, 1}, {F::Text}, {F::Rest}}},
        // MIME type, file name, description, object.
        {"GEOB", {{F::Latin1}, {F::Text}, {F::Text}, {F::Rest}}},
        // Price, valid until, contact address, received as, seller, description, then a logo.
        {"COMR", {{F::Latin1}, {F::Bytes, 8}, {F::Latin1}, {F::Bytes, 1}, {F::Text}, {F::Text}, {F::Rest}}},
        // Price paid, date of purchase, seller.
        {"OWNE", {{F::Latin1}, {F::Bytes, 8}, {F::Texts}}},
        // Language, time stamp format, content type, descriptor, then the timed lines.
        {"SYLT", {{F::Bytes, 3}, {F::Bytes, 1}, {F::Bytes, 1}, {F::Text}, {F::SyncedTexts}}},
    };
    const auto found = layouts.constFind(id);
    return found == layouts.constEnd() ? std::nullopt : std::optional<QList<Field>>(*found);
}

// The body with its text in UTF-16 with BOM (encoding 1) and every other byte as it was; nothing
// when the body ends before a part its layout requires. A text without its terminator runs to
// the end of the body, as readers take it.
std::optional<QByteArray> withUtf16Text(quint8 encoding, const QByteArray& data, const QList<Field>& layout)
{
    const qsizetype width = encoding == 2 ? 2 : 1;
    QByteArray out(1, '\x01');
    out.reserve(data.size() * 2);
    qsizetype p = 1;
    const auto text = [&] {
        qsizetype end = p;
        while (end + width <= data.size() && !(data[end] == 0 && (width == 1 || data[end + 1] == 0))) {
            end += width;
        }
        out.append(utf16WithBOM(textIn(encoding, data.mid(p, std::min(end, data.size()) - p)))).append(2, '\0');
        p = std::min(end + width, data.size());
    };
    for (const Field& field : layout) {
        switch (field.kind) {
        case Field::Latin1: {
            const qsizetype zero = data.indexOf('\0', p);
            if (zero < 0) {
                return std::nullopt;
            }
            out.append(data.mid(p, zero + 1 - p));
            p = zero + 1;
            break;
        }
        case Field::Bytes:
            if (p + field.length > data.size()) {
                return std::nullopt;
            }
            out.append(data.mid(p, field.length));
            p += field.length;
            break;
        case Field::Text:
            text();
            break;
        case Field::Texts:
            out.append(utf16WithBOM(textIn(encoding, data.mid(p))));
            p = data.size();
            break;
        case Field::SyncedTexts:
            while (p < data.size()) {
                text();
                if (p + 4 > data.size()) {
                    return std::nullopt;
                }
                out.append(data.mid(p, 4));
                p += 4;
            }
            break;
        case Field::Rest:
            out.append(data.mid(p));
            p = data.size();
            break;
        }
    }
    return out;
}

// A body in version 2.3's encodings: the text of the encodings it does not define (UTF-8 and
// UTF-16 without BOM) becomes UTF-16 with BOM, in every frame whose layout is known. Nothing
// when the body is too short for its layout.
std::optional<QByteArray> version23Body(const QByteArray& id, const QByteArray& data)
{
    const quint8 encoding = data.isEmpty() ? 0 : quint8(data[0]);
    const std::optional<QList<Field>> layout = encodedLayout(id);
    if ((encoding != 2 && encoding != 3) || !layout) {
        return data;
    }
    return withUtf16Text(encoding, data, *layout);
}

// The values of a text body in any encoding, without the terminator after the last.
QStringList textValues(const QByteArray& body)
{
    QStringList values = decodeTextFrame(body).split(QChar(0));
    for (QString& value : values) {
        if (value.startsWith(QChar(0xFEFF))) {
            value.remove(0, 1); // the BOM of each further UTF-16 value
        }
    }
    if (values.size() > 1 && values.last().isEmpty()) {
        values.removeLast();
    }
    return values;
}

// A version 2.4 recording time (yyyy-MM-ddTHH:mm:ss, cut anywhere after the year) as the
// version 2.3 year, date (DDMM) and time (HHMM) frames; nothing when it does not read.
QList<std::pair<QByteArray, QByteArray>> version23Date(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})(?:-(\d{2})(?:-(\d{2})(?:T(\d{2})(?::(\d{2})(?::\d{2})?)?)?)?)?$)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return {};
    }
    QList<std::pair<QByteArray, QByteArray>> frames{{"TYER", '\0' + match.captured(1).toLatin1()}};
    if (match.hasCaptured(3)) {
        frames.append({"TDAT", '\0' + (match.captured(3) + match.captured(2)).toLatin1()});
    }
    if (match.hasCaptured(5)) {
        frames.append({"TIME", '\0' + (match.captured(4) + match.captured(5)).toLatin1()});
    }
    return frames;
}

// Frames that version 2.4 added and that have a counterpart in version 2.3 tags: the involved
// people (performers included) go into its people list; the sort orders into the experimental
// frames that taggers write for them in version 2.3 tags and read back as sort orders.
const QHash<QByteArray, QByteArray>& version23Counterparts()
{
    static const QHash<QByteArray, QByteArray> names{
        {"TIPL", "IPLS"}, {"TMCL", "IPLS"}, {"TSOA", "XSOA"}, {"TSOP", "XSOP"}, {"TSOT", "XSOT"}};
    return names;
}

// Frames that version 2.4 added and version 2.3 has no place for, with what they hold.
const QHash<QByteArray, const char*>& version24Only()
{
    static const QHash<QByteArray, const char*> frames{
        {"ASPI", "audio seek points"}, {"EQU2", "equalisation"}, {"RVA2", "volume adjustment"},
        {"SEEK", "seek offset"},       {"SIGN", "signature"},    {"TDEN", "encoding time"},
        {"TDRL", "release time"},      {"TDTG", "tagging time"}, {"TMOO", "mood"},
        {"TPRO", "produced notice"},   {"TSST", "set subtitle"},
    };
    return frames;
}

// Text frames that hold a number, a date or a position: a second value means nothing to a
// reader, so their values are never joined.
bool holdsOneValue(const QByteArray& id)
{
    static const QSet<QByteArray> ids{"MVIN", "TBPM", "TDAT", "TDLY", "TIME", "TLEN",
                                      "TORY", "TPOS", "TRCK", "TSIZ", "TYER"};
    return ids.contains(id);
}

// The frames of which a tag holds one (user text: one for each description) with a list of
// values: the text frames and the sort orders that version 2.3 tags keep in experimental frames.
// The people list is a list of pairs and is joined on its own.
bool isValueList(const QByteArray& id)
{
    return (isTextFrame(id) && id != "IPLS") || id.startsWith("XSO");
}

// Several values of a text frame as version 2.3 holds them: one text with '/' between the
// values, as its artist and composer frames define it. User text keeps its description first.
QByteArray version23Values(const QByteArray& id, QStringList values)
{
    const QString description = id == "TXXX" && !values.isEmpty() ? values.takeFirst() : QString();
    const QString joined = values.join(QLatin1Char('/'));
    return version23TextBody(id == "TXXX" ? description + QChar(0) + joined : joined);
}

// A frame of the old tag as the new tag carries it.
struct CarriedFrame {
    QByteArray id;
    quint8 status = 0;
    quint8 format = 0;
    QByteArray group;      // the group byte that a grouped frame's body starts with
    QByteArray body;       // in version 2.3's terms, or as stored when `opaque`
    bool opaque = false;   // compressed or encrypted in a version 2.3 tag
    qsizetype source = -1; // its index among the old tag's frames
};

struct CarriedFrames {
    QList<CarriedFrame> frames;
    // The index among the old tag's frames of its own picture (ownPictureFrame), or -1.
    qsizetype ownPicture = -1;
    // "TMOO (mood)": the old frames left out, each with the reason.
    QStringList leftOut;
};

// The old tag's frames that a chapter tag does not replace, as version 2.3 frames: text in 2.3's
// encodings, the frames version 2.4 added under their version 2.3 counterparts (the recording
// time as year, date and time; involved people and performers as one people list), several
// values of a text frame and several frames of one text kind as one frame with the values
// joined, every picture with its own bytes, type and description. What cannot be carried is named
// in `leftOut`: frames that version 2.3 has no place for, compressed or encrypted version 2.4
// frames, version 2.2 frames without a counterpart and damaged frames.
CarriedFrames carriedFrames(const std::optional<FrameList>& old)
{
    CarriedFrames out;
    if (!old || old->majorVersion < 2 || old->majorVersion > 4) {
        return out;
    }
    out.ownPicture = ownPictureFrame(*old);
    const auto leaveOut = [&](const QByteArray& id, const QString& why) {
        out.leftOut.append(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(id), why));
    };
    // A second frame of a kind that a tag holds once adds its values to the first one.
    const auto merge = [&](CarriedFrame& first, const CarriedFrame& second) {
        if (first.opaque || second.opaque) {
            leaveOut(second.id, QStringLiteral("a second frame of its kind, compressed or encrypted"));
            return;
        }
        QStringList values = textValues(first.body);
        QStringList more = textValues(second.body);
        const qsizetype description = first.id == "TXXX" ? 1 : 0;
        QStringList added;
        for (const QString& value : more.mid(description)) {
            if (!values.mid(description).contains(value) && !added.contains(value)) {
                added.append(value);
            }
        }
        if (added.isEmpty()) {
            return;
        }
        if (holdsOneValue(first.id)) {
            leaveOut(second.id, QStringLiteral("a second value of a frame that holds one"));
            return;
        }
        first.body = version23Values(first.id, values + added);
    };
    static const QList<QByteArray> replaced{"CHAP", "CTOC"};
    QHash<QByteArray, qsizetype> kinds; // where the frame of each kind that a tag holds once is
    const auto append = [&](CarriedFrame frame) {
        if (replaced.contains(frame.id)) {
            return;
        }
        if (!isFrameId(frame.id, 4)) {
            leaveOut(frame.id, QStringLiteral("a name that is no frame ID"));
            return;
        }
        if (isValueList(frame.id)) {
            const QByteArray kind = frame.id == "TXXX" && !frame.opaque
                                        ? frame.id + textValues(frame.body).value(0).toUtf8().prepend('\0')
                                        : frame.id;
            if (const auto first = kinds.constFind(kind); first != kinds.constEnd()) {
                merge(out.frames[*first], frame);
                return;
            }
            kinds.insert(kind, out.frames.size());
        }
        out.frames.append(std::move(frame));
    };
    // Both kinds of people frames become one list when there is more than one.
    QStringList people;
    qsizetype peopleFrames = 0;
    for (const RawFrame& frame : old->frames) {
        if (version23Counterparts().value(frame.id.toLatin1()) == "IPLS" || frame.id == QLatin1String("IPLS")) {
            ++peopleFrames;
            people += textValues(frame.data);
        }
    }
    bool peopleCarried = false;
    for (qsizetype i = 0; i < old->frames.size(); ++i) {
        const RawFrame& frame = old->frames.at(i);
        QByteArray id = frame.id.toLatin1();
        quint8 status = frame.statusFlags;
        quint8 format = frame.formatFlags;
        bool opaque = false; // a compressed or encrypted version 2.3 body
        bool grouped = false;
        switch (old->majorVersion) {
        case 2:
            if (id == "PIC") {
                if (const std::optional<QByteArray> body = pictureFrameBody(frame, 2)) {
                    append({"APIC", 0, 0, {}, *body, false, i});
                } else {
                    leaveOut(id, QStringLiteral("a damaged picture"));
                }
                continue;
            }
            id = version22Names().value(id);
            if (id.isEmpty()) {
                leaveOut(frame.id.toLatin1(), QStringLiteral("a version 2.2 frame without a later counterpart"));
                continue;
            }
            status = format = 0;
            break;
        case 3:
            opaque = format & 0xC0;
            grouped = format & kGrouping23;
            break;
        default:
            // What is still compressed did not inflate; a length indicator left means a body too
            // short to hold one.
            if (format & (kCompression24 | kEncryption24 | kDataLength24)) {
                leaveOut(id, format & kEncryption24 ? QStringLiteral("encrypted") : QStringLiteral("a damaged frame"));
                continue;
            }
            status = quint8((status & 0x70) << 1);
            grouped = format & kGrouping24;
            format = grouped ? kGrouping23 : 0;
            break;
        }
        // A grouped frame's body starts with its group.
        const QByteArray group = grouped ? frame.data.left(1) : QByteArray();
        const QByteArray body = grouped ? frame.data.mid(1) : frame.data;
        const auto carry = [&](const QByteArray& carriedId, const QByteArray& carriedBody) {
            append({carriedId, status, format, group, carriedBody, opaque, i});
        };
        if ((id == "TDRC" || id == "TDOR") && !opaque) {
            // Of several times the first; version 2.3 holds one.
            const QStringList times = textValues(body);
            if (times.size() > 1) {
                leaveOut(id, QStringLiteral("a second value of a frame that holds one"));
            }
            const auto date = version23Date(times.value(0));
            if (date.isEmpty()) {
                leaveOut(id, QStringLiteral("a time that reads as no date"));
            } else if (id == "TDOR") {
                carry("TORY", date.first().second);
            } else {
                for (const auto& [dateId, dateBody] : date) {
                    carry(dateId, dateBody);
                }
            }
            continue;
        }
        if (const char* what = version24Only().value(id)) {
            leaveOut(id, QLatin1String(what));
            continue;
        }
        if (id == "TDRC" || id == "TDOR") {
            leaveOut(id, QStringLiteral("compressed or encrypted"));
            continue;
        }
        const QByteArray counterpart = version23Counterparts().value(id, id);
        if (counterpart == "IPLS" && peopleFrames > 1) {
            if (!peopleCarried) {
                carry("IPLS", version23TextBody(people.join(QChar(0))));
                peopleCarried = true;
            }
            continue;
        }
        if (opaque) {
            carry(counterpart, body);
            continue;
        }
        // Version 2.4 puts a terminator between the values of a text frame.
        if (old->majorVersion == 4 && isValueList(counterpart) && !holdsOneValue(counterpart)) {
            const QStringList values = textValues(body);
            if (values.size() > (counterpart == "TXXX" ? 2 : 1)) {
                carry(counterpart, version23Values(counterpart, values));
                continue;
            }
        }
        const std::optional<QByteArray> converted = version23Body(id, body);
        if (!converted) {
            leaveOut(id, QStringLiteral("a damaged frame"));
            continue;
        }
        carry(counterpart, *converted);
    }
    return out;
}

void logLeftOut(const QStringList& leftOut, const QString& fileName)
{
    if (leftOut.isEmpty()) {
        return;
    }
    Platform::logLine(QStringLiteral("Wavelore chapter tag%1: left out frames that an ID3 version 2.3 tag cannot "
                                     "hold: %2")
                          .arg(fileName.isEmpty() ? QString() : QStringLiteral(" of ") + fileName,
                               leftOut.join(QStringLiteral(", "))));
}

// Builds a tag in one buffer: frame sizes are filled in when a frame ends, so every picture is
// copied once, and a tag that would outgrow its size field is refused before the copy.
class TagBuffer {
public:
    TagBuffer() : m_bytes("ID3\x03\x00\x00\x00\x00\x00\x00", kHeaderSize) {}

    void ensureRoom(qint64 extra) const
    {
        const qint64 size = m_bytes.size() - kHeaderSize + extra;
        if (size > kMaximumTagSize) {
            throw cuemarkError(TagTooLarge, QStringLiteral("The chapter tag would take more than %1 bytes, the most an "
                                                           "ID3 tag can hold; use fewer or smaller pictures.")
                                                .arg(kMaximumTagSize));
        }
    }
    qsizetype beginFrame(const char* id)
    {
        const qsizetype start = m_bytes.size();
        m_bytes.append(id, 4).append(6, '\0');
        return start;
    }
    void endFrame(qsizetype start)
    {
        const quint32 length = quint32(m_bytes.size() - start - kHeaderSize);
        for (int i = 0; i < 4; ++i) {
            m_bytes[start + 4 + i] = char(length >> (24 - 8 * i));
        }
    }
    void appendPicture(const QByteArray& jpeg)
    {
        const QByteArray prefix = pictureBody(QByteArray());
        ensureRoom(kHeaderSize + prefix.size() + jpeg.size());
        const qsizetype start = beginFrame("APIC");
        m_bytes.append(prefix).append(jpeg);
        endFrame(start);
    }
    void appendFrame(const CarriedFrame& frame)
    {
        const qint64 length = frame.group.size() + frame.body.size();
        ensureRoom(kHeaderSize + length);
        m_bytes.append(frame.id);
        appendBigEndian32(m_bytes, quint32(length));
        m_bytes.append(char(frame.status)).append(char(frame.format)).append(frame.group).append(frame.body);
    }
    void reserve(qint64 size) { m_bytes.reserve(size); }
    QByteArray& bytes() { return m_bytes; }
    QByteArray finish()
    {
        const quint32 size = quint32(m_bytes.size() - kHeaderSize);
        QByteArray field;
        appendSyncsafe(field, size);
        m_bytes.replace(6, 4, field);
        return std::move(m_bytes);
    }

private:
    QByteArray m_bytes;
};

// Whether the picture bytes are the image: the tag encoding we wrote last time is recognised by
// its bytes alone; otherwise small pictures are held as they are, larger ones as their scaled
// copy, which takes decoding.
bool isImage(QByteArrayView picture, const ChapterImage& image)
{
    if (picture == QByteArrayView(image.exportData)) {
        return true;
    }
    const QByteArray bytes = picture.toByteArray();
    if (ImageService::sha256Hex(bytes) == image.hash) {
        return true;
    }
    const auto processed = ImageService::processImage(bytes);
    return processed && processed->hash == image.hash;
}

// Whether the body is a front cover that the chapter editor can show: the one it shows as the
// default picture when it comes first.
bool isShownFrontCover(const QByteArray& body)
{
    const std::optional<QByteArrayView> picture = pictureView(body);
    return picture && pictureType(body) == 3 && ImageService::processImage(picture->toByteArray());
}

// What becomes of the old tag's pictures. The default picture's place is the front cover: a
// default picture that differs takes the front cover's place, and taking the default picture
// away takes out every front cover the chapter editor could show, as it would show the next one
// as the default picture instead (one that is no image it decodes was never its default picture,
// so it stays). A tag without a front cover shows its first picture as the default; that picture
// keeps its place and type whatever the default becomes, and another default picture comes as a
// front cover of its own. So no picture but a front cover ever goes, and writing the same choice
// again changes nothing.
enum class OwnPicture { Keep, Replace, KeepBesideDefault };

OwnPicture ownPictureFate(const QByteArray* body, const ChapterImage& defaultImage)
{
    const std::optional<QByteArrayView> picture = body ? pictureView(*body) : std::nullopt;
    if (!picture) {
        return OwnPicture::KeepBesideDefault;
    }
    if (isImage(*picture, defaultImage)) {
        return OwnPicture::Keep;
    }
    return pictureType(*body) == 3 ? OwnPicture::Replace : OwnPicture::KeepBesideDefault;
}

QByteArray buildTag(const QList<CuemarkChapter>& unsorted, const QList<ChapterImage>& images,
                    const std::optional<ChapterImage>& defaultImage, double duration, const CarriedFrames& carried,
                    const QString& fileName)
{
    QList<CuemarkChapter> chapters = unsorted;
    sortByStart(chapters);
    for (const CuemarkChapter& chapter : chapters) {
        checkTime(chapter.startMs, QStringLiteral("The start of chapter “%1”").arg(chapter.title));
    }
    QHash<QUuid, const ChapterImage*> imagesById;
    for (const ChapterImage& image : images) {
        if (!imagesById.contains(image.id)) {
            imagesById.insert(image.id, &image);
        }
    }
    const qint64 finalEnd = chapters.isEmpty() ? 0 : lastChapterEnd(duration);

    TagBuffer tag;
    // Room for the whole tag up front, so the pictures are not moved again as it grows.
    qint64 expected = (defaultImage ? defaultImage->exportData.size() : 0) + 64;
    qsizetype ownPicture = -1; // the old tag's own picture among the carried frames
    for (qsizetype i = 0; i < carried.frames.size(); ++i) {
        const CarriedFrame& frame = carried.frames.at(i);
        expected += kHeaderSize + frame.group.size() + frame.body.size();
        if (frame.source >= 0 && frame.source == carried.ownPicture) {
            ownPicture = i;
        }
    }
    const std::optional<OwnPicture> fate =
        defaultImage ? std::optional(ownPictureFate(ownPicture >= 0 ? &carried.frames.at(ownPicture).body : nullptr,
                                                    *defaultImage))
                     : std::nullopt;
    for (const CuemarkChapter& chapter : chapters) {
        const ChapterImage* picture = chapter.imageId ? imagesById.value(*chapter.imageId) : nullptr;
        expected += 64 + 4 * chapter.title.size() +
                    (picture ? picture->exportData.size() : defaultImage ? defaultImage->exportData.size() : 0);
    }
    tag.reserve(std::min<qint64>(expected, kMaximumTagSize + kHeaderSize));
    // A table names at most 255 entries: more chapters go into child tables of up to 255 each,
    // which the top-level table names in order, so that every chapter stays reachable.
    const bool nested = chapters.size() > kMaximumTableEntries;
    if (chapters.size() > kMaximumTableEntries * kMaximumTableEntries) {
        throw cuemarkError(TagTooLarge, QStringLiteral("A chapter tag holds at most %1 chapters.")
                                            .arg(kMaximumTableEntries * kMaximumTableEntries));
    }
    QList<QByteArray> childTables;
    const auto tableBody = [](const QByteArray& elementID, char flags, qsizetype count) {
        return QByteArray(elementID).append('\0').append(flags).append(char(count));
    };
    QByteArray toc = tableBody("toc", '\x03', std::min(chapters.size(), kMaximumTableEntries));
    if (nested) {
        const qsizetype tables = (chapters.size() + kMaximumTableEntries - 1) / kMaximumTableEntries;
        toc = tableBody("toc", '\x03', tables);
        for (qsizetype t = 0; t < tables; ++t) {
            const QByteArray childID = "toc" + QByteArray::number(t);
            toc.append(childID).append('\0');
            childTables.append(tableBody(
                childID, '\x01', std::min(kMaximumTableEntries, chapters.size() - t * kMaximumTableEntries)));
        }
    }
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const CuemarkChapter& chapter = chapters.at(i);
        const QByteArray elementID = "chp" + QByteArray::number(i);
        // Without a measurable duration the last chapter ends where it starts, never before.
        const qint64 end = i + 1 < chapters.size() ? chapters.at(i + 1).startMs : std::max(finalEnd, chapter.startMs);
        // A NUL inside an ID3 text ends its value and other control characters show as nothing:
        // the title is written as the one line a title field shows.
        const QByteArray title = makeFrame(QStringLiteral("TIT2"), version23TextBody(Platform::oneLineText(chapter.title)));
        tag.ensureRoom(kHeaderSize + elementID.size() + 17 + title.size());
        const qsizetype start = tag.beginFrame("CHAP");
        QByteArray& out = tag.bytes();
        out.append(elementID).append('\0');
        appendBigEndian32(out, quint32(chapter.startMs));
        appendBigEndian32(out, quint32(std::max<qint64>(0, end)));
        out.append(8, '\xFF').append(title);
        const ChapterImage* picture = chapter.imageId ? imagesById.value(*chapter.imageId) : nullptr;
        if (!picture && defaultImage) {
            picture = &*defaultImage;
        }
        if (picture) {
            tag.appendPicture(picture->exportData);
        }
        tag.endFrame(start);
        if (nested) {
            childTables[i / kMaximumTableEntries].append(elementID).append('\0');
        } else {
            toc.append(elementID).append('\0');
        }
    }
    childTables.prepend(toc);
    for (const QByteArray& body : std::as_const(childTables)) {
        const QByteArray tocFrame = makeFrame(QStringLiteral("CTOC"), body);
        tag.ensureRoom(tocFrame.size());
        tag.bytes().append(tocFrame);
    }
    // A new default picture takes the front cover's place, or comes first; every other picture of
    // the old tag stays where it was.
    if (fate == OwnPicture::KeepBesideDefault) {
        tag.appendPicture(defaultImage->exportData);
    }
    for (qsizetype i = 0; i < carried.frames.size(); ++i) {
        const CarriedFrame& frame = carried.frames.at(i);
        if (i == ownPicture && fate == OwnPicture::Replace) {
            tag.appendPicture(defaultImage->exportData);
            continue;
        }
        if (!defaultImage && frame.id == "APIC" && !frame.opaque && isShownFrontCover(frame.body)) {
            continue;
        }
        tag.appendFrame(frame);
    }
    logLeftOut(carried.leftOut, fileName);
    return tag.finish();
}

// A write into the rewritten file that failed, `systemError` being the system's error number
// just after it: a full disk or a folder that takes no files is told as the failed write it is.
Platform::Error writeFailed(const QString& message, int systemError)
{
    return Platform::isWriteFailure(systemError) ? Platform::writeError(systemError, message)
                                                 : cuemarkError(FileWriteFailed, message);
}

// Copies the bytes of `from` starting at `offset` to the end of `to` (positioned at
// `toOffset`), in the kernel when it can.
void copyTail(QFile& from, qint64 offset, QSaveFile& to, qint64 toOffset, const QString& path)
{
    const qint64 total = from.size() - offset;
    loff_t in = offset;
    loff_t out = toOffset;
    qint64 copied = 0;
    // In slices, each handed to writeback at once, so the disk works while we copy and the
    // final flush has little left to wait for.
    constexpr qint64 kSlice = 16 << 20;
    while (copied < total) {
        const ssize_t n = ::copy_file_range(from.handle(), &in, to.handle(), &out,
                                            size_t(std::min(kSlice, total - copied)), 0);
        if (n > 0) {
            ::sync_file_range(to.handle(), out - n, n, SYNC_FILE_RANGE_WRITE);
            copied += n;
            continue;
        }
        if (n == 0) {
            break; // the file shrank under us; the check below reports it
        }
        if (errno == EINTR) {
            continue;
        }
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            break; // not possible here: fall back to reading and writing
        }
        const int error = errno;
        throw writeFailed(QStringLiteral("Could not write %1: %2").arg(path, QString::fromLocal8Bit(strerror(error))),
                          error);
    }
    if (copied == total) {
        return;
    }
    from.seek(offset + copied);
    to.seek(toOffset + copied);
    QByteArray chunk;
    while (copied < total) {
        chunk = from.read(std::min<qint64>(total - copied, 4 << 20));
        if (chunk.isEmpty() || to.write(chunk) != chunk.size()) {
            const int error = chunk.isEmpty() ? 0 : errno;
            throw writeFailed(QStringLiteral("Could not copy the audio of %1: %2")
                                  .arg(path, chunk.isEmpty() ? from.errorString() : to.errorString()),
                              error);
        }
        copied += chunk.size();
    }
}

// The replaced file's last reference is our open handle; closing it makes the kernel free its
// blocks, which for a large episode takes longer than the rewrite's own copy. Nobody waits for
// that, so it happens on the thread pool.
void releaseInBackground(QFile& replaced)
{
    const int fd = ::dup(replaced.handle());
    replaced.close();
    if (fd >= 0) {
        Platform::workPool().start([fd] { ::close(fd); });
    }
}

} // namespace

bool holdsMPEGAudio(QByteArrayView afterTag)
{
    if (afterTag.isEmpty()) {
        return true;
    }
    // Bitrates (kbit/s) by index for MPEG-1 and for MPEG-2/2.5, per layer (I, II, III).
    static constexpr int kRates1[3][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static constexpr int kRates2[3][16] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    static constexpr int kSampleRates[3] = {44100, 48000, 32000};
    const auto byte = [&](qsizetype at) { return quint8(afterTag[at]); };
    // The length of the frame whose header is at p, or 0 when there is none.
    const auto frameLength = [&](qsizetype p) -> qsizetype {
        if (p + 4 > afterTag.size() || byte(p) != 0xFF || (byte(p + 1) & 0xE0) != 0xE0) {
            return 0;
        }
        const int version = (byte(p + 1) >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int layer = 4 - ((byte(p + 1) >> 1) & 3); // 1 to 3; 4 is reserved
        const int rateIndex = byte(p + 2) >> 4;
        const int sampleIndex = (byte(p + 2) >> 2) & 3;
        if (version == 1 || layer == 4 || sampleIndex == 3) {
            return 0;
        }
        const int bitrate = (version == 3 ? kRates1 : kRates2)[layer - 1][rateIndex] * 1000;
        if (bitrate == 0) {
            return 0;
        }
        const int sampleRate = kSampleRates[sampleIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        const int padding = (byte(p + 2) >> 1) & 1;
        if (layer == 1) {
            return (12 * bitrate / sampleRate + padding) * 4;
        }
        const int factor = layer == 3 && version != 3 ? 72 : 144;
        return factor * bitrate / sampleRate + padding;
    };
    const qsizetype limit = std::min<qsizetype>(afterTag.size(), 64 * 1024);
    for (qsizetype p = 0; p < limit; ++p) {
        const qsizetype length = frameLength(p);
        if (length >= 4 && (p + length == afterTag.size() || frameLength(p + length) > 0)) {
            return true;
        }
    }
    return false;
}

bool isMPEGAudioFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const qint64 length = tagLength(file.peek(kHeaderSize), file.size());
    if (!file.seek(length)) {
        return false;
    }
    // Enough for the search's window and the frame that starts at its end.
    return holdsMPEGAudio(file.read(64 * 1024 + 8192));
}

Platform::Error notMPEGAudioError(const QString& fileName)
{
    return cuemarkError(NotMPEGAudio,
                        QStringLiteral("“%1” is not an MP3 file. Chapters can only be written into MP3 audio.")
                            .arg(fileName.isEmpty() ? QStringLiteral("This file") : fileName));
}

qint64 tagLength(const QByteArray& header, qint64 available)
{
    if (!isTagHeader(header)) {
        return 0;
    }
    qint64 length = kHeaderSize + syncsafe(header, 6);
    if (byteAt(header, 3) >= 4 && (byteAt(header, 5) & kTagFooter)) {
        length += kHeaderSize;
    }
    // A header that claims more than the file holds is no tag we can strip: keep every byte.
    return length <= available ? length : 0;
}

QByteArray makeFrame(const QString& id, const QByteArray& body)
{
    if (body.size() > kMaximumFrameBody) {
        throw cuemarkError(TagTooLarge,
                           QStringLiteral("A %1 frame of %2 bytes does not fit an ID3 tag.").arg(id).arg(body.size()));
    }
    QByteArray frame = id.toUtf8().left(4);
    frame.reserve(frame.size() + 6 + body.size());
    appendBigEndian32(frame, quint32(body.size()));
    frame.append('\0').append('\0').append(body);
    return frame;
}

QByteArray writeTag(const QByteArray& fileBytes, const QList<CuemarkChapter>& chapters,
                    const QList<ChapterImage>& images, const std::optional<ChapterImage>& defaultImage, double duration)
{
    const qint64 oldLength = tagLength(fileBytes.left(kHeaderSize), fileBytes.size());
    const QByteArray oldTag = fileBytes.left(oldLength);
    const std::optional<FrameList> oldFrames = readFrames(oldTag);
    QByteArray result = buildTag(chapters, images, defaultImage, duration, carriedFrames(oldFrames), QString());
    result.reserve(result.size() + fileBytes.size() - oldLength);
    result.append(fileBytes.constData() + oldLength, fileBytes.size() - oldLength);
    return result;
}

bool writeTagToFile(const QString& path, const QList<CuemarkChapter>& chapters, const QList<ChapterImage>& images,
                    const std::optional<ChapterImage>& defaultImage, double duration)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        throw cuemarkError(FileUnreadable, QStringLiteral("Could not read %1: %2").arg(path, source.errorString()));
    }
    const qint64 oldLength = tagLength(source.peek(kHeaderSize), source.size());
    const QByteArray oldTag = source.read(oldLength);
    if (oldTag.size() != oldLength) {
        throw cuemarkError(FileUnreadable, QStringLiteral("Could not read %1: %2").arg(path, source.errorString()));
    }
    if (!holdsMPEGAudio(source.peek(64 * 1024 + 8192))) {
        throw notMPEGAudioError(QFileInfo(path).fileName());
    }
    // The old frames only point into oldTag, which outlives them: no copy of its pictures.
    QByteArray storage;
    const std::optional<FrameList> oldFrames = readFramesShallow(oldTag, storage);
    const QByteArray tag =
        buildTag(chapters, images, defaultImage, duration, carriedFrames(oldFrames), QFileInfo(path).fileName());
    if (tag == oldTag) {
        return false;
    }
    QSaveFile target(path);
    // Never fall back to writing in place: a failure then would leave half a file.
    target.setDirectWriteFallback(false);
    if (!target.open(QIODevice::WriteOnly) || target.write(tag) != tag.size() || !target.flush()) {
        const int error = errno;
        throw writeFailed(QStringLiteral("Could not write %1: %2").arg(path, target.errorString()), error);
    }
    copyTail(source, oldLength, target, tag.size(), path);
    if (!target.commit()) {
        const int error = errno;
        throw writeFailed(QStringLiteral("Could not write %1: %2").arg(path, target.errorString()), error);
    }
    releaseInBackground(source);
    return true;
}

} // namespace Cuemark::ID3Service
