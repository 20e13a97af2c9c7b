#include "Platform/Media/MediaProbe.h"

#include "Platform/Error.h"
#include "Platform/Media/MediaInput.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace Platform::Media {

namespace {
int firstAudioStream(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            return int(i);
        }
    }
    return -1;
}

// Whether the stream is sound: an audio track whose sample rate was found. Past 64 KiB without
// an MP3 frame, FFmpeg still opens any bytes named .mp3 (a web page, a text, noise) as an MP3
// track, one whose sample rate stays unknown.
bool isSound(const AVStream* stream)
{
    return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
           stream->codecpar->sample_rate > 0;
}

bool hasSound(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (isSound(context->streams[i])) {
            return true;
        }
    }
    return false;
}

bool hasSoundOrPictures(const AVFormatContext* context)
{
    if (hasSound(context)) {
        return true;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isTextDrawnAsVideo(stream)) {
            return true;
        }
    }
    return false;
}

// The sum of the stream's packet durations, read from the whole file without decoding; 0 when
// the packets carry no durations.
double packetSeconds(AVFormatContext* context, int streamIndex)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        context->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const PacketPtr packet = makePacket();
    qint64 total = 0;
    while (av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex && packet->duration > 0) {
            total += packet->duration;
        }
        av_packet_unref(packet.get());
    }
    return double(total) * av_q2d(context->streams[streamIndex]->time_base);
}

double streamSeconds(const AVStream* stream)
{
    if (stream->duration == AV_NOPTS_VALUE) {
        return 0;
    }
    return double(stream->duration) * av_q2d(stream->time_base);
}

// The samples a packet's decoder leaves out: at its start (`atEnd` false) or its end.
qint64 skippedSamples(const AVPacket& packet, bool atEnd)
{
    size_t size = 0;
    const uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!data || size < 8) {
        return 0;
    }
    const uint8_t* value = data + (atEnd ? 4 : 0);
    return qint64(value[0]) | qint64(value[1]) << 8 | qint64(value[2]) << 16 | qint64(value[3]) << 24;
}

// The silence an MP3 encoder adds before and after the sound (its delay and its padding to whole
// frames), which the encoder's header states and every decoder leaves out: the frames last that
// much longer than the sound a player plays. Read from the first packet and the packets of the
// last seconds; 0 for other streams and for files whose header states none.
double encoderPaddingSeconds(AVFormatContext* context, int streamIndex)
{
    const AVStream* stream = context->streams[streamIndex];
    const int rate = stream->codecpar->sample_rate;
    if (stream->codecpar->codec_id != AV_CODEC_ID_MP3 || rate <= 0) {
        return 0;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        context->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const PacketPtr packet = makePacket();
    qint64 samples = 0;
    while (av_read_frame(context, packet.get()) >= 0) {
        const bool ours = packet->stream_index == streamIndex;
        if (ours) {
            samples += skippedSamples(*packet, false);
        }
        av_packet_unref(packet.get());
        if (ours) {
            break;
        }
    }
    if (stream->duration != AV_NOPTS_VALUE) {
        const qint64 start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        const qint64 nearEnd = start + stream->duration - av_rescale_q(2, AVRational{1, 1}, stream->time_base);
        av_seek_frame(context, streamIndex, std::max(start, nearEnd), AVSEEK_FLAG_BACKWARD);
    }
    qint64 atEnd = 0;
    while (av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            atEnd = skippedSamples(*packet, true);
        }
        av_packet_unref(packet.get());
    }
    return double(samples + atEnd) / rate;
}
} // namespace

bool isTextDrawnAsVideo(const AVStream* stream)
{
    switch (stream->codecpar->codec_id) {
    case AV_CODEC_ID_ANSI:
    case AV_CODEC_ID_BINTEXT:
    case AV_CODEC_ID_XBIN:
    case AV_CODEC_ID_IDF:
        return true;
    default:
        return false;
    }
}

bool holdsSound(const QString& path)
{
    return hasSound(MediaInput::open(path).context());
}

bool holdsMovingPictures(const QString& path)
{
    const MediaInput input = MediaInput::open(path);
    const AVFormatContext* context = input.context();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            !isTextDrawnAsVideo(stream)) {
            return true;
        }
    }
    return false;
}

double playbackDurationSeconds(const QString& path)
{
    const MediaInput input = MediaInput::open(path);
    if (!hasSoundOrPictures(input.context())) {
        throw waveloreError(QStringLiteral("%1 holds no sound or pictures").arg(QFileInfo(path).fileName()));
    }
    const int audio = firstAudioStream(input.context());
    // A variable-bitrate MP3 without a header that states its length is only guessed from its
    // first bit rate, which can be off by many seconds; its frames give the exact length.
    if (audio >= 0 && input.context()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        const double seconds = packetSeconds(input.context(), audio);
        if (std::isfinite(seconds) && seconds > 0) {
            return seconds;
        }
    }
    if (audio >= 0) {
        const double seconds = streamSeconds(input.context()->streams[audio]);
        if (std::isfinite(seconds) && seconds > 0) {
            // The sound's own length, as players play it, not its frames'.
            const double sound = seconds - encoderPaddingSeconds(input.context(), audio);
            return sound > 0 ? sound : seconds;
        }
    }
    const double container = input.durationSeconds();
    return std::isfinite(container) && container > 0 ? container : 0;
}

namespace {

struct AttachedPicture {
    QByteArray data;
    bool frontCover = false;
};

std::vector<AttachedPicture> readAttachedPictures(const QString& path)
{
    const MediaInput input = MediaInput::open(path);
    const AVFormatContext* context = input.context();
    std::vector<AttachedPicture> pictures;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;
        }
        const AVPacket& picture = stream->attached_pic;
        // FFmpeg names an ID3 or FLAC picture's type in the stream's comment.
        const AVDictionaryEntry* type = av_dict_get(stream->metadata, "comment", nullptr, 0);
        pictures.push_back(
            {picture.data ? QByteArray(reinterpret_cast<const char*>(picture.data), picture.size) : QByteArray(),
             type && qstrcmp(type->value, "Cover (front)") == 0});
    }
    return pictures;
}

} // namespace

std::vector<ContainerChapter> containerChapters(const QString& path)
{
    const MediaInput input = MediaInput::open(path);
    const AVFormatContext* context = input.context();
    std::vector<ContainerChapter> chapters;
    for (unsigned c = 0; c < context->nb_chapters; ++c) {
        const AVChapter* chapter = context->chapters[c];
        const double start = double(chapter->start) * av_q2d(chapter->time_base);
        if (!std::isfinite(start) || start < 0 || start > 1e9) {
            continue;
        }
        const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
        chapters.push_back({qint64(std::llround(start * 1000)), title ? QString::fromUtf8(title->value) : QString()});
    }
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const ContainerChapter& a, const ContainerChapter& b) { return a.startMs < b.startMs; });
    // An MPEG-4 file often lists its chapters twice, in a chapter track and in a Nero chapter
    // list, and FFmpeg reads both: a chapter listed twice is one chapter.
    chapters.erase(std::unique(chapters.begin(), chapters.end(),
                               [](const ContainerChapter& a, const ContainerChapter& b) {
                                   return a.startMs == b.startMs && a.title == b.title;
                               }),
                   chapters.end());
    return chapters;
}

std::vector<QByteArray> attachedPictures(const QString& path)
{
    std::vector<QByteArray> pictures;
    for (AttachedPicture& picture : readAttachedPictures(path)) {
        pictures.push_back(std::move(picture.data));
    }
    return pictures;
}

std::optional<QByteArray> coverPicture(const QString& path)
{
    std::optional<QByteArray> first;
    for (AttachedPicture& picture : readAttachedPictures(path)) {
        if (picture.data.isEmpty()) {
            continue;
        }
        if (picture.frontCover) {
            return std::move(picture.data);
        }
        if (!first) {
            first = std::move(picture.data);
        }
    }
    return first;
}

} // namespace Platform::Media
