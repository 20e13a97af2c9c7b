#include "Wavelore/Subscriptions/HLSExport.h"

#include "Platform/Media/MediaInput.h"
#include "Platform/Media/Remuxer.h"
#include "Platform/WriteFailure.h"
#include "Wavelore/Subscriptions/SubscriptionErrors.h"

#include <QFileInfo>

namespace Wavelore::HLS {

namespace {

// The tracks copied without re-encoding into an MPEG-4 file at outputPath, each input moved to
// start at 0; a write the folder refuses is told as one, where and why.
void remuxJoined(const std::vector<Platform::Media::RemuxInput>& inputs, const QString& outputPath,
                 const Platform::CancellationToken& token)
{
    Platform::Media::RemuxOptions options;
    options.formatName = QStringLiteral("mp4");
    options.startAtZero = true;
    options.token = &token;
    try {
        Platform::Media::remux(inputs, outputPath, options);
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

} // namespace

bool holdsSoundAlone(const QString& streamPath)
{
    const Platform::Media::MediaInput input = Platform::Media::MediaInput::open(streamPath);
    return !input.hasStream(AVMEDIA_TYPE_VIDEO) && input.hasStream(AVMEDIA_TYPE_AUDIO);
}

void exportJoinedStreams(const QString& videoPath, const QString& audioPath, const QString& outputPath,
                         const Platform::CancellationToken& token)
{
    if (!Platform::Media::MediaInput::open(videoPath).hasStream(AVMEDIA_TYPE_VIDEO)) {
        throw corruptFileError(QStringLiteral("The video stream has no video track."));
    }
    if (!Platform::Media::MediaInput::open(audioPath).hasStream(AVMEDIA_TYPE_AUDIO)) {
        throw corruptFileError(QStringLiteral("The video stream has no audio track."));
    }
    remuxJoined({{videoPath, false, true}, {audioPath, true, false}}, outputPath, token);
}

void exportJoinedSound(const QString& soundPath, const QString& outputPath, const Platform::CancellationToken& token)
{
    remuxJoined({{soundPath, true, false}}, outputPath, token);
}

} // namespace Wavelore::HLS
