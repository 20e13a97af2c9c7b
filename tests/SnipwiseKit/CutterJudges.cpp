/*
 * Runs outside media tools as child processes and turns their output into values that tests can
 * compare, and builds big-endian boxes by hand. The probing functions share no state, so tests may
 * call them in any order. Where an exit code is checked with EXPECT_EQ, a failing tool marks the
 * test as failed, but the function still goes on to parse whatever was printed. The builders nest:
 * a full box is a box whose payload starts with version and flags, and a box gets its size from
 * the 32-bit writer.
 */
#include "CutterJudges.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace CutterJudges {

using TestSupport::runProcess;

QList<Packet> probePackets(const QString& path)
{
    const auto result = runProcess(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_packets"),
                                    QStringLiteral("-show_data_hash"), QStringLiteral("MD5"), QStringLiteral("-of"),
                                    QStringLiteral("json"), path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    QList<Packet> packets;
    // Output that is not valid JSON or has no "packets" gives an empty array here, and so an empty
    // list.
    const QJsonArray list = QJsonDocument::fromJson(result.standardOutput)[QStringLiteral("packets")].toArray();
    for (const QJsonValue& value : list) {
        const QJsonObject packet = value.toObject();
        // The values must stay in the order of Packet's members, because they fill it by position.
        // ffprobe writes the stream index as a JSON number but times, size and position as
        // strings, hence the detour through toString(); a field it leaves out reads as 0.
        packets.append({packet[QStringLiteral("stream_index")].toInt(),
                        packet[QStringLiteral("pts_time")].toString().toDouble(),
                        packet[QStringLiteral("duration_time")].toString().toDouble(),
                        packet[QStringLiteral("flags")].toString().startsWith(QLatin1Char('K')),
                        packet[QStringLiteral("flags")].toString().contains(QLatin1Char('D')),
                        packet[QStringLiteral("data_hash")].toString().toUtf8(),
                        packet[QStringLiteral("size")].toString().toLongLong(),
                        packet[QStringLiteral("pos")].toString().toLongLong()});
    }
    return packets;
}

QList<QByteArray> hashes(const QList<Packet>& packets, int stream)
{
    QList<QByteArray> result;
    for (const Packet& packet : packets) {
        if (packet.stream == stream) {
            result.append(packet.hash);
        }
    }
    return result;
}

QStringList codecParameters(const QString& path)
{
    const auto result =
        runProcess(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_data_hash"),
                    QStringLiteral("MD5"), QStringLiteral("-show_entries"),
                    QStringLiteral("stream=codec_name,profile,width,height,pix_fmt,has_b_frames,sample_rate,channels,"
                                   "extradata_hash"),
                    QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray decodeErrors(const QString& path)
{
    const auto result =
        runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                              QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    // A failed run must not look like a clean decode, so its exit code replaces the error text and
    // the result is never empty.
    return result.exitCode == 0 ? result.standardError : QByteArray("exit ") + QByteArray::number(result.exitCode);
}

double gstreamerDuration(const QString& path)
{
    // Its own limit (10 s) is short on a busy machine that also builds its plugin registry first.
    const auto result = runProcess(QStringLiteral("gst-discoverer-1.0"), {QStringLiteral("--timeout=120"), path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    static const QRegularExpression duration(QStringLiteral("Duration: (\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch match = duration.match(QString::fromUtf8(result.standardOutput));
    if (!match.hasMatch()) {
        return 0;
    }
    // "0:01:02.5" gives 0 * 3600 + 1 * 60 + 2.5 = 62.5 seconds.
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 + match.captured(3).toDouble();
}

QStringList topLevelAtoms(const QString& path)
{
    const auto result = runProcess(QStringLiteral("AtomicParsley"), {path, QStringLiteral("-T")});
    QStringList atoms;
    for (const QString& line : QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'))) {
        // Top-level lines start at the margin (after a byte-order mark on the first line).
        QString trimmed = line;
        trimmed.remove(QChar(0xFEFF));
        if (trimmed.startsWith(QStringLiteral("Atom "))) {
            // Skips the five characters of "Atom " and takes the four-character type after them.
            atoms.append(trimmed.mid(5, 4));
        }
    }
    return atoms;
}

QByteArray runPython(const QString& script, const QStringList& arguments)
{
    // With -c the script sees the first of the arguments as sys.argv[1].
    const auto result = runProcess(TestSupport::python3(), QStringList{QStringLiteral("-c"), script} + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput;
}

QByteArray be32(quint32 value)
{
    // Each cast keeps the low eight bits, so 0x01020304 becomes the bytes 01 02 03 04 on any host.
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray be64(quint64 value)
{
    return be32(quint32(value >> 32)) + be32(quint32(value));
}

QByteArray box(const char* type, const QByteArray& payload)
{
    // The size counts its own four bytes and the type's four: a payload of 4 bytes gives 12. The
    // type must have at least four characters, as exactly four are read.
    return be32(quint32(payload.size() + 8)) + QByteArray(type, 4) + payload;
}

QByteArray fullBox(const char* type, quint8 version, const QByteArray& payload)
{
    // The version byte and three zero flag bytes belong to the payload, so box() counts them: 4
    // bytes of content make a box of 16.
    return box(type, QByteArray(1, char(version)) + QByteArray(3, '\0') + payload);
}

} // namespace CutterJudges
