/*
 * Makes small media files for tests and checks cut copies against their source. Videos are encoded
 * by the ffmpeg command, rotated copies are remuxed through FFmpeg's libraries, and still pictures
 * are drawn by Qt. To check a cut, the source's decoded pictures come in as pairs of time and
 * hash, the copy is decoded into the same form, and each time in the copy is mapped back over the
 * removed ranges before the hashes are compared. Damage is done in place, inside one packet, so
 * the file keeps its length and layout.
 */
#include "support/MediaFixtures.h"

#include "Platform/Media/FFmpeg.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QHash>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace TestSupport {

using namespace Platform::Media;

QString makeVideoWithKeyFrames(const QString& path, int seconds, int keyInterval, bool withTone,
                               const QString& x264Settings, QSize size)
{
    QStringList arguments{
        QStringLiteral("-v"),
        QStringLiteral("error"),
        QStringLiteral("-f"),
        QStringLiteral("lavfi"),
        QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1x%2:rate=25:duration=%3").arg(size.width()).arg(size.height()).arg(seconds)};
    if (withTone) {
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    }
    // Equal upper and lower bounds on the key frame distance, with scene cut detection off, leave
    // the encoder no freedom: at 25 pictures a second an interval of 50 puts key frames at 0, 2, 4
    // s and so on. ffmpeg applies options to the next file named, so these must follow both inputs
    // and precede the output path.
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-g")
              << QString::number(keyInterval) << QStringLiteral("-keyint_min") << QString::number(keyInterval)
              << QStringLiteral("-sc_threshold") << QStringLiteral("0");
    if (!x264Settings.isEmpty()) {
        arguments << QStringLiteral("-x264-params") << x264Settings;
    }
    if (withTone) {
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("32k");
    }
    arguments << path;
    const auto made = runProcess(QStringLiteral("ffmpeg"), arguments);
    return made.exitCode == 0 ? QString() : QStringLiteral("ffmpeg: ") + QString::fromUtf8(made.standardError);
}

// Moves the packets over without decoding them, so the coded pictures stay the same and only the
// stream's display matrix tells a player to turn them.
bool makeRotatedCopy(const QString& input, const QString& output, double degrees)
{
    const QByteArray in = QFile::encodeName(input);
    const QByteArray out = QFile::encodeName(output);
    AVFormatContext* rawInput = nullptr;
    if (avformat_open_input(&rawInput, in.constData(), nullptr, nullptr) < 0) {
        return false;
    }
    InputContextPtr source(rawInput);
    if (avformat_find_stream_info(source.get(), nullptr) < 0) {
        return false;
    }
    AVFormatContext* rawOutput = nullptr;
    if (avformat_alloc_output_context2(&rawOutput, nullptr, nullptr, out.constData()) < 0) {
        return false;
    }
    OutputContextPtr target(rawOutput);
    for (unsigned i = 0; i < source->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(target.get(), nullptr);
        avcodec_parameters_copy(stream->codecpar, source->streams[i]->codecpar);
        // The tag of the input's container may be invalid in the output's, and the muxer can then
        // refuse the header; zero lets it choose its own.
        stream->codecpar->codec_tag = 0;
        stream->time_base = source->streams[i]->time_base;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The matrix is nine 32-bit integers (3 by 3) and has to be in place before the header
            // is written, since the muxer takes it from the stream then.
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
            av_display_rotation_set(matrix, degrees);
        }
    }
    if (avio_open(&target->pb, out.constData(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(target.get(), nullptr) < 0) {
        return false;
    }
    auto packet = makePacket();
    while (av_read_frame(source.get(), packet.get()) >= 0) {
        AVStream* from = source->streams[packet->stream_index];
        AVStream* to = target->streams[packet->stream_index];
        // Writing the header may have changed the output stream's time base, so the times are
        // converted between the two: 50 ticks of 1/25 s become 25600 ticks of 1/12800 s.
        av_packet_rescale_ts(packet.get(), from->time_base, to->time_base);
        // The byte position in the input means nothing in the output; -1 marks it as unknown.
        packet->pos = -1;
        av_interleaved_write_frame(target.get(), packet.get());
        av_packet_unref(packet.get());
    }
    // The trailer also flushes packets still held back for interleaving, and formats such as MP4
    // get their index here, without which the copy would not play.
    return av_write_trailer(target.get()) >= 0;
}

namespace {
QByteArray pictureOfColour(QSize size, QColor colour, QImage::Format pixels, const char* format)
{
    QImage image(size, pixels);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
} // namespace

QByteArray pngOfColour(QSize size, QColor colour)
{
    return pictureOfColour(size, colour, QImage::Format_ARGB32, "PNG");
}

QByteArray jpegOfColour(QSize size, QColor colour)
{
    // JPEG has no alpha channel, hence the pixel format without one.
    return pictureOfColour(size, colour, QImage::Format_RGB32, "JPEG");
}

QList<DecodedPicture> decodedPictureHashes(const QString& path)
{
    const auto result =
        runProcess(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
                    QStringLiteral("0:v:0"), QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")});
    // An ASSERT would need a function returning void, so a failed run marks the test and the
    // pictures read so far are still returned.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    QList<DecodedPicture> pictures;
    double timeBase = 0;
    for (const QByteArray& line : result.standardOutput.split('\n')) {
        // This header line comes before the pictures it applies to: "#tb 0: 1/25" gives 0.04, and
        // a pts of 50 then becomes 2 s.
        if (line.startsWith("#tb 0:")) {
            const QList<QByteArray> fraction = line.mid(6).trimmed().split('/');
            timeBase = fraction.size() == 2 ? fraction[0].toDouble() / fraction[1].toDouble() : 0;
            continue;
        }
        // stream, dts, pts, duration, size, hash
        const QList<QByteArray> fields = line.split(',');
        if (!line.startsWith('#') && fields.size() == 6) {
            pictures.append({fields[2].trimmed().toDouble() * timeBase, fields[5].trimmed()});
        }
    }
    return pictures;
}

double sourceTimeAfterCuts(double copyTime, const Snipwise::TimeRanges& removed)
{
    // The ranges must be in ascending order, as each is compared with a time already moved past
    // the earlier ones. With 2–3 s and 5–6 s removed, 4.5 s becomes 5.5 s and then 6.5 s. A copy
    // time right at a cut belongs after it, so 2 s becomes 3 s; the small tolerance keeps rounding
    // from deciding otherwise.
    double time = copyTime;
    for (const Snipwise::TimeRange& range : removed) {
        if (range.start <= time + 1e-6) {
            time += range.end - range.start;
        }
    }
    return time;
}

void expectTheSourcesPictures(const QList<DecodedPicture>& source, const QString& copy,
                              const Snipwise::TimeRanges& removed)
{
    QHash<qint64, QByteArray> byTime; // milliseconds
    for (const DecodedPicture& picture : source) {
        // Whole milliseconds make times from different time bases comparable; at 25 pictures a
        // second neighbours lie 40 ms apart and keep separate keys.
        byTime.insert(qRound64(picture.time * 1000), picture.hash);
    }
    const QList<DecodedPicture> shown = decodedPictureHashes(copy);
    int wrong = 0;
    for (const DecodedPicture& picture : shown) {
        const double time = sourceTimeAfterCuts(picture.time, removed);
        // A time without a source picture yields an empty hash and so counts as wrong too. Every
        // mismatch is counted, but only the first five are printed.
        if (byTime.value(qRound64(time * 1000)) != picture.hash && ++wrong <= 5) {
            ADD_FAILURE() << "the picture at " << picture.time << " s of the copy is not the source's at " << time
                          << " s";
        }
    }
    EXPECT_EQ(wrong, 0);
    // A copy without pictures would otherwise pass, having nothing to mismatch.
    EXPECT_GT(shown.size(), 0);
}

void damageThePictureAVideoResumesOnAfter(const QString& path, double after)
{
    const auto probed = TestSupport::runProcess(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,size,pos,flags"), QStringLiteral("-of"),
         QStringLiteral("compact=p=0"), path});
    ASSERT_EQ(probed.exitCode, 0) << probed.standardError.toStdString();
    qint64 position = -1;
    qint64 size = 0;
    for (const QByteArray& line : probed.standardOutput.split('\n')) {
        QHash<QByteArray, QByteArray> fields;
        for (const QByteArray& field : line.trimmed().split('|')) {
            const qsizetype equals = field.indexOf('=');
            fields.insert(field.left(equals), field.mid(equals + 1));
        }
        // Packets are listed in file order as "pts_time=4.0|size=900|pos=5000|flags=K__", and the
        // first one that qualifies is taken.
        if (fields.value("flags").startsWith('K') && fields.value("pts_time").toDouble() >= after) {
            position = fields.value("pos").toLongLong();
            size = fields.value("size").toLongLong();
            break;
        }
    }
    // Still -1 when no packet qualified, which ends the test before anything is overwritten.
    ASSERT_GT(position, 0);
    QFile file(path);
    // Opening for writing alone would empty the file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(position + size / 2));
    // For 900 bytes at 5000 the noise covers 5450 up to 5892, stopping 8 bytes short of the
    // packet's end, so the next packet is untouched.
    QByteArray noise(int(size / 2 - 8), '\0');
    // A fixed seed gives the same damage on every run. The top byte is used because the low bits
    // of such a generator repeat after few steps.
    quint32 state = 12345;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    ASSERT_EQ(file.write(noise), noise.size());
}

} // namespace TestSupport
