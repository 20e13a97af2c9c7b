#include "Wavelore/Subscriptions/HLSExport.h"

#include "Platform/Media/MediaInput.h"
#include "Platform/Media/Remuxer.h"
#include "Platform/WriteFailure.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include <QFileInfo>

namespace Wavelore::HLS {

void exportJoinedStreams(const QString& videoPath, const QString& audioPath, const QString& outputPath,
                         const Platform::CancellationToken& token)
{
    if (!Platform::Media::MediaInput::open(videoPath).hasStream(AVMEDIA_TYPE_VIDEO)) {
        throw corruptFileError(QStringLiteral("The video stream has no video track."));
    }
    if (!Platform::Media::MediaInput::open(audioPath).hasStream(AVMEDIA_TYPE_AUDIO)) {
        throw corruptFileError(QStringLiteral("The video stream has no audio track."));
    }
    Platform::Media::RemuxOptions options;
    options.formatName = QStringLiteral("mp4");
    options.startAtZero = true;
    options.token = &token;
    try {
        Platform::Media::remux({{videoPath, false, true}, {audioPath, true, false}}, outputPath, options);
    } catch (const Platform::Error& error) {
        if (error.isCancellation()) {
            throw;
        }
        // A full disk or a folder that takes no files is told as that, where and why.
        const std::optional<QString> unwritten = Platform::couldNotWriteTo(QFileInfo(outputPath).path(), error);
        throw subscriptionError(SubscriptionErrorCode::writeFailed,
                                unwritten ? *unwritten + QLatin1Char('.') : error.message());
    }
}


} // namespace Wavelore::HLS
