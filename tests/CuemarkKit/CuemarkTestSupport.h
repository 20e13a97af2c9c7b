#pragma once

#include "CuemarkKit/CuemarkChapter.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QtGlobal>
#include <QString>
#include <QUuid>

#include <optional>

// Builders for hand-made ID3 tags and pictures, so each test shows the bytes it feeds in.
namespace CuemarkTest {

QByteArray bigEndian32(quint32 value);
QByteArray syncsafe(quint32 value);

// A frame with a plain (version 2.3) or syncsafe (version 2.4) size.
QByteArray frame23(const QByteArray& id, const QByteArray& body, quint8 statusFlags = 0, quint8 formatFlags = 0);
QByteArray frame24(const QByteArray& id, const QByteArray& body, quint8 statusFlags = 0, quint8 formatFlags = 0);
// A version 2.2 frame: three-letter ID, three-byte size, no flags.
QByteArray frame22(const QByteArray& id, const QByteArray& body);
// A version 2.4 frame body compressed with zlib behind its data-length indicator, as the
// compression flag (with the indicator flag, 0x09) declares it.
QByteArray compressed24(const QByteArray& body);

// A CHAP body: element ID, times, unused offsets, then the given sub-frames.
QByteArray chapBody(const QByteArray& elementID, quint32 startMs, quint32 endMs, const QByteArray& subFrames = {});
QByteArray ctocBody(const QByteArray& elementID, const QList<QByteArray>& children);
// A TIT2 body in UTF-8.
QByteArray titleBody(const QString& title);
// An APIC body with encoding 0, MIME "image/jpeg", picture type 3 and an empty description.
QByteArray pictureBody(const QByteArray& picture);

// A tag header of the version and flags followed by the content (its size is content's).
QByteArray tag(int majorVersion, const QByteArray& content, quint8 flags = 0);

QByteArray unsynchronise(const QByteArray& bytes);

// A picture of the size, one colour, in the format ("png", "jpeg", "tiff").
QByteArray picture(int width, int height, const char* format = "png", QColor colour = Qt::red);

// A chapter with a title, a start and optionally a picture.
Cuemark::CuemarkChapter titled(const QString& title, qint64 startMs = 0, std::optional<QUuid> imageId = std::nullopt);

// Sets the file's modification time well into the past and returns it, so that a later
// comparison shows whether the file was written again.
QDateTime backdate(const QString& path);

// Fake audio: bytes that never look like a tag and pass for MPEG audio.
QByteArray fakeAudio(int size = 4096);

// The warnings written while it lives.
class LoggedLines {
public:
    LoggedLines()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); });
    }
    ~LoggedLines() { qInstallMessageHandler(m_previous); }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace CuemarkTest
