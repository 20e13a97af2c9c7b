/*
 * Opens a local media file through FFmpeg, then answers which stream to use and how long the file
 * lasts. Opening also probes the streams, so the stream choice can rely on the sizes and channel
 * counts found there.
 */
#include "Platform/Media/MediaInput.h"

#include "Platform/Error.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Platform::Media {

MediaInput::MediaInput(InputContextPtr context, QString path) : m_context(std::move(context)), m_path(std::move(path)) {}

MediaInput MediaInput::open(const QString& path)
{
    AVFormatContext* raw = nullptr;
    // Always a local file: an absolute path behind "file:" is never read as another protocol
    // ("data:…", "http:…"), and a playlist inside the file may only name further local files.
    const QByteArray encoded = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int result = avformat_open_input(&raw, encoded.constData(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not
    // opening succeeded.
    av_dict_free(&options);
    if (result < 0) {
        throw waveloreError(QStringLiteral("Could not open %1: %2").arg(path, errorString(result)));
    }
    // Owned from here on, so the throw below closes the file. After a failed open there is nothing
    // to own, as FFmpeg has already freed the context.
    InputContextPtr context(raw);
    result = avformat_find_stream_info(context.get(), nullptr);
    if (result < 0) {
        throw waveloreError(QStringLiteral("Could not read %1: %2").arg(path, errorString(result)));
    }
    return MediaInput(std::move(context), path);
}

int MediaInput::bestStream(AVMediaType type) const
{
    int best = -1;
    // Starting below zero lets a stream that scores 0 still be chosen; on a tie the earlier stream
    // stays.
    int64_t bestScore = -1;
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        const AVStream* stream = m_context->streams[i];
        if (stream->codecpar->codec_type != type || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            continue;
        }
        // Prefer the default stream, then the one with the most pixels or channels.
        int64_t score = (stream->disposition & AV_DISPOSITION_DEFAULT) ? (int64_t(1) << 40) : 0;
        // The default bonus of 2^40 outweighs any usual picture size (7680 x 4320 is about 33
        // million), so a default stereo track beats a 6-channel one that is not default.
        score += type == AVMEDIA_TYPE_VIDEO ? int64_t(stream->codecpar->width) * stream->codecpar->height
                                            : stream->codecpar->ch_layout.nb_channels;
        if (score > bestScore) {
            best = int(i);
            bestScore = score;
        }
    }
    return best;
}

double MediaInput::durationSeconds() const
{
    if (m_context->duration != AV_NOPTS_VALUE && m_context->duration > 0) {
        return double(m_context->duration) / AV_TIME_BASE;
    }
    double longest = 0;
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        const AVStream* stream = m_context->streams[i];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            // Streams may have different time bases, so durations are compared in seconds rather
            // than in raw units.
            longest = std::max(longest, double(stream->duration) * av_q2d(stream->time_base));
        }
    }
    return longest;
}

} // namespace Platform::Media
