/*
 * Asks FFmpeg's libavformat how long a media file is: it opens the file, lets the library examine
 * the streams and converts the reported duration to seconds. A step that fails throws an error
 * with the path and a reason.
 */
#include "CuemarkKit/MediaDuration.h"

#include "CuemarkKit/CuemarkError.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <memory>

namespace Cuemark {

namespace {

// avformat_close_input wants the address of a pointer and sets it to null; the by-value parameter
// gives it a copy to clear.
struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;

QString averrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

Platform::Error durationError(const QString& path, const QString& reason)
{
    return cuemarkError(MediaUnreadable, QStringLiteral("Could not read the duration of %1: %2").arg(path, reason));
}

} // namespace

double mediaDuration(const QString& path)
{
    AVFormatContext* raw = nullptr;
    const QByteArray encodedPath = path.toUtf8();
    if (const int status = avformat_open_input(&raw, encodedPath.constData(), nullptr, nullptr); status < 0) {
        throw durationError(path, averrorText(status));
    }
    // Ownership starts here: when opening fails, libavformat has already freed the context.
    FormatContext context(raw);
    if (const int status = avformat_find_stream_info(context.get(), nullptr); status < 0) {
        throw durationError(path, averrorText(status));
    }
    if (context->duration == AV_NOPTS_VALUE || context->duration < 0) {
        throw durationError(path, QStringLiteral("the file does not say how long it is"));
    }
    // The duration counts in units of AV_TIME_BASE, a million to the second: 90500000 becomes
    // 90.5.
    return double(context->duration) / AV_TIME_BASE;
}

} // namespace Cuemark
