#include "support/MediaFixtures.h"

#include "Platform/Media/FFmpeg.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

namespace TestSupport {

using namespace Platform::Media;

QString makeVideoWithKeyFrames(const QString& path, int seconds, int keyInterval, bool withTone,
                               const QString& x264Settings)
{
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=25:duration=%1").arg(seconds)};
    if (withTone) {
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    }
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
        stream->codecpar->codec_tag = 0;
        stream->time_base = source->streams[i]->time_base;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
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
        av_packet_rescale_ts(packet.get(), from->time_base, to->time_base);
        packet->pos = -1;
        av_interleaved_write_frame(target.get(), packet.get());
        av_packet_unref(packet.get());
    }
    return av_write_trailer(target.get()) >= 0;
}

QByteArray pngOfColour(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace TestSupport
