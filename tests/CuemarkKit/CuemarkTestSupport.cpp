#include "CuemarkTestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

namespace CuemarkTest {

QByteArray bigEndian32(quint32 value)
{
    QByteArray out;
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
    return out;
}

// Spreads the value over four bytes of seven bits, keeping each top bit clear: 300 becomes 00 00
// 02 2C. Bits from 2^28 upwards are lost.
QByteArray syncsafe(quint32 value)
{
    QByteArray out;
    out.append(char((value >> 21) & 0x7F))
        .append(char((value >> 14) & 0x7F))
        .append(char((value >> 7) & 0x7F))
        .append(char(value & 0x7F));
    return out;
}

QByteArray frame23(const QByteArray& id, const QByteArray& body, quint8 statusFlags, quint8 formatFlags)
{
    return id + bigEndian32(quint32(body.size())) + char(statusFlags) + char(formatFlags) + body;
}

// Differs from frame23() only in the size field, which shows from 128 bytes on: 128 is 00 00 01 00
// here and 00 00 00 80 there.
QByteArray frame24(const QByteArray& id, const QByteArray& body, quint8 statusFlags, quint8 formatFlags)
{
    return id + syncsafe(quint32(body.size())) + char(statusFlags) + char(formatFlags) + body;
}

QByteArray frame22(const QByteArray& id, const QByteArray& body)
{
    // Version 2.2 has a three-byte size and no flags, so the top byte is dropped and the body must
    // stay below 16 MiB.
    return id + bigEndian32(quint32(body.size())).mid(1) + body;
}

QByteArray compressed24(const QByteArray& body)
{
    // qCompress() puts its own four-byte length before the zlib data; that is replaced by the
    // syncsafe uncompressed length. The matching format flags must be passed to frame24().
    return syncsafe(quint32(body.size())) + qCompress(body).mid(4);
}

QByteArray chapBody(const QByteArray& elementID, quint32 startMs, quint32 endMs, const QByteArray& subFrames)
{
    // The eight 0xFF bytes fill both byte offsets, which marks them as unused so that the times
    // count.
    return elementID + '\0' + bigEndian32(startMs) + bigEndian32(endMs) + QByteArray(8, '\xFF') + subFrames;
}

QByteArray ctocBody(const QByteArray& elementID, const QList<QByteArray>& children)
{
    QByteArray body = elementID + '\0' + '\x03' + char(children.size());
    for (const QByteArray& child : children) {
        body += child + '\0';
    }
    return body;
}

QByteArray titleBody(const QString& title)
{
    return '\x03' + title.toUtf8();
}

QByteArray pictureBody(const QByteArray& picture)
{
    // The length is given because the literal contains zero bytes and would otherwise end at the
    // first one.
    return QByteArray("\0image/jpeg\0\x03\0", 14) + picture;
}

QByteArray tag(int majorVersion, const QByteArray& content, quint8 flags)
{
    return QByteArray("ID3") + char(majorVersion) + '\0' + char(flags) + syncsafe(quint32(content.size())) + content;
}

QByteArray unsynchronise(const QByteArray& bytes)
{
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes.at(i));
        // A zero goes after 0xFF when the next byte is 0xE0 or more, is zero, or does not exist:
        // FF E3 becomes FF 00 E3.
        const bool needsZero = quint8(bytes.at(i)) == 0xFF &&
                               (i + 1 == bytes.size() || quint8(bytes.at(i + 1)) >= 0xE0 || bytes.at(i + 1) == 0);
        if (needsZero) {
            out.append('\0');
        }
    }
    return out;
}

QByteArray picture(int width, int height, const char* format, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

Cuemark::CuemarkChapter titled(const QString& title, qint64 startMs, std::optional<QUuid> imageId)
{
    Cuemark::CuemarkChapter chapter;
    chapter.title = title;
    chapter.startMs = startMs;
    chapter.imageId = imageId;
    return chapter;
}

QByteArray fakeAudio(int size)
{
    // Frames of MPEG-2.5 Layer III at 8 kbit/s and 8 kHz are 72 bytes long: a header every 72
    // bytes makes the bytes pass for MPEG audio, which is all a chapter tag may go in front of.
    static constexpr char kHeader[] = {'\xFF', '\xE3', '\x18', '\xC4'};
    QByteArray audio;
    audio.reserve(size);
    for (int i = 0; i < size; ++i) {
        // The filler is plain letters, so no false frame start appears between headers. 4096 bytes
        // make 56 full frames and 64 bytes of another.
        audio.append(i % 72 < 4 ? kHeader[i % 72] : char('a' + i % 26));
    }
    return audio;
}

QDateTime backdate(const QString& path)
{
    const QDateTime past = QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC);
    QFile file(path);
    // Setting a file time needs an open file. Any failure returns an invalid date, which callers
    // must check.
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(past, QFileDevice::FileModificationTime)) {
        return {};
    }
    return past;
}

} // namespace CuemarkTest
