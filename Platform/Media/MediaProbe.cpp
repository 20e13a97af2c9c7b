#include "Platform/Media/MediaProbe.h"

#include "Platform/Media/MediaInput.h"

#include <QFileInfo>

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

double streamSeconds(const AVStream* stream)
{
    if (stream->duration == AV_NOPTS_VALUE) {
        return 0;
    }
    return double(stream->duration) * av_q2d(stream->time_base);
}
} // namespace

double playbackDurationSeconds(const QString& path)
{
    const MediaInput input = MediaInput::open(path);
    const int audio = firstAudioStream(input.context());
    if (audio >= 0) {
        const double seconds = streamSeconds(input.context()->streams[audio]);
        if (std::isfinite(seconds) && seconds > 0) {
            return seconds;
        }
    }
    const double container = input.durationSeconds();
    return std::isfinite(container) && container > 0 ? container : 0;
}

std::vector<QByteArray> attachedPictures(const QString& path)
{
    const MediaInput input = MediaInput::open(path);
    const AVFormatContext* context = input.context();
    std::vector<QByteArray> pictures;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;
        }
        const AVPacket& picture = stream->attached_pic;
        pictures.emplace_back(picture.data ? QByteArray(reinterpret_cast<const char*>(picture.data), picture.size)
                                           : QByteArray());
    }
    return pictures;
}

} // namespace Platform::Media
