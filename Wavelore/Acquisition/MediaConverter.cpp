#include "Wavelore/Acquisition/MediaConverter.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/WriteFailure.h"
#include "Platform/Media/AudioDecoder.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Media/Mp3Encoder.h"
#include "Platform/Media/Remuxer.h"
#include "Platform/Media/Transcoder.h"
#include "Wavelore/Storage/StorageLayout.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace Wavelore {

namespace {

using namespace Platform::Media;

// Runs on the thread pool.
void encodeMp3(const QString& source, const QString& destination, std::optional<double> cap,
               const Platform::CancellationToken& token)
{
    try {
        // The sound keeps the source's timeline, as decoded sound does: chapters and cuts measured
        // on a video fall on the same moments of the sound made from it.
        AudioDecoder decoder(source, AudioFormat{});
        if (cap) {
            // The shortened length must be known and positive before anything is written.
            const double end = std::min(decoder.source().durationSeconds, *cap);
            if (!std::isfinite(end) || end <= 0) {
                throw Platform::waveloreError(QStringLiteral("Cannot determine audio duration"));
            }
        }
        Mp3Encoder encoder(destination, decoder.output().sampleRate, decoder.output().channels);
        decoder.decodeAll([&encoder](const uint8_t* data, int frames, double) {
            encoder.encode(reinterpret_cast<const float*>(data), frames);
        }, &token, cap);
        encoder.finish();
    } catch (...) {
        QFile::remove(destination);
        throw;
    }
}

// MPEG-4 players reliably play H.264 or HEVC video with AAC or MP3 audio; anything else is
// re-encoded rather than copied.
bool codecsSuitMp4(const QString& source)
{
    const MediaInput input = MediaInput::open(source);
    const int video = input.bestStream(AVMEDIA_TYPE_VIDEO);
    const int audio = input.bestStream(AVMEDIA_TYPE_AUDIO);
    if (video < 0 && audio < 0) {
        return false;
    }
    if (video >= 0) {
        const AVCodecID codec = input.context()->streams[video]->codecpar->codec_id;
        if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) {
            return false;
        }
    }
    if (audio >= 0) {
        const AVCodecID codec = input.context()->streams[audio]->codecpar->codec_id;
        if (codec != AV_CODEC_ID_AAC && codec != AV_CODEC_ID_MP3) {
            return false;
        }
    }
    return true;
}

// The tracks of the source other than its main picture and sound, which re-encoding drops.
QStringList tracksBesidesTheMainOnes(const QString& source)
{
    QStringList others;
    try {
        const MediaInput input = MediaInput::open(source);
        const int video = input.bestStream(AVMEDIA_TYPE_VIDEO);
        const int audio = input.bestStream(AVMEDIA_TYPE_AUDIO);
        for (unsigned s = 0; s < input.context()->nb_streams; ++s) {
            const AVCodecParameters* codec = input.context()->streams[s]->codecpar;
            if (int(s) != video && int(s) != audio) {
                others << QStringLiteral("%1 track %2 (%3)")
                              .arg(QString::fromUtf8(av_get_media_type_string(codec->codec_type)))
                              .arg(s + 1)
                              .arg(QString::fromUtf8(avcodec_get_name(codec->codec_id)));
            }
        }
    } catch (const Platform::Error&) {
    }
    return others;
}

QStringList exportMp4(const QString& source, const QString& destination, const Platform::CancellationToken& token)
{
    try {
        if (codecsSuitMp4(source)) {
            std::vector<QString> leftOut;
            RemuxOptions options;
            options.formatName = QStringLiteral("mp4");
            options.startAtZero = true;
            options.leftOut = &leftOut;
            options.token = &token;
            RemuxInput input{source};
            input.everyStream = true;
            remux({input}, destination, options);
            return QStringList(leftOut.begin(), leftOut.end());
        }
    } catch (const Platform::Error& error) {
        // A folder that takes no more would refuse the re-encoded file as well.
        if (error.isCancellation() || Platform::writeFailureReason(error)) {
            throw;
        }
        // The copy did not work out; re-encoding below is the second attempt.
    }
    QFile::remove(destination);
    transcodeToMp4(source, destination, &token);
    return tracksBesidesTheMainOnes(source);
}

// Runs `write` on a hidden sibling of the destination and gives the result the destination's
// name only once it is whole: a run killed half-way leaves a staged file that the next start
// removes, never a truncated file under a name an episode could refer to.
template <typename Write> void writeStaged(const QString& destination, Write write)
{
    const QString staged = Wavelore::StorageLayout::stagedSibling(destination);
    try {
        write(staged);
        QFile::remove(destination);
        if (!QFile::rename(staged, destination)) {
            throw Platform::waveloreError(QStringLiteral("Cannot write “%1”.").arg(destination));
        }
    } catch (...) {
        QFile::remove(staged);
        throw;
    }
}

} // namespace

QCoro::Task<> MediaConverter::convertToMP3(QString source, QString destination, double maxDuration,
                                           Platform::CancellationToken token)
{
    // A cap of exactly one second, zero or not a number means "no cap".
    const std::optional<double> cap = maxDuration > 1 ? std::optional<double>(maxDuration) : std::nullopt;
    co_await Platform::runInBackground([source, destination, cap, token] {
        writeStaged(destination, [&](const QString& staged) { encodeMp3(source, staged, cap, token); });
    });
}

QCoro::Task<QStringList> MediaConverter::convertVideoToMP4(QString source, QString destination,
                                                           Platform::CancellationToken token)
{
    co_return co_await Platform::runInBackground([source, destination, token] {
        QStringList leftOut;
        writeStaged(destination, [&](const QString& staged) { leftOut = exportMp4(source, staged, token); });
        return leftOut;
    });
}

QCoro::Task<> MediaConverter::convertFileToMP3(QString source, QString destination, Platform::CancellationToken token)
{
    co_await convertToMP3(std::move(source), std::move(destination), 0, std::move(token));
}

QCoro::Task<> MediaConverter::convertFileToMP4(QString source, QString destination, Platform::CancellationToken token)
{
    const QString name = QFileInfo(source).fileName();
    const QStringList leftOut = co_await convertVideoToMP4(std::move(source), std::move(destination), std::move(token));
    if (!leftOut.isEmpty()) {
        Platform::logLine(QStringLiteral("Wavelore MP4 conversion of %1 left out what MPEG-4 cannot hold: %2")
                              .arg(name, leftOut.join(QStringLiteral(", "))));
    }
}

QCoro::Task<std::optional<QString>> MediaConverter::convertIfNeeded(QString source, QString targetExtension,
                                                                    ConversionStep step)
{
    const QFileInfo info(source);
    if (info.suffix().toLower() == targetExtension) {
        co_return source;
    }
    const QString base = info.suffix().isEmpty() ? info.filePath() : info.path() + QLatin1Char('/') + info.completeBaseName();
    const QString destination = base + QLatin1Char('.') + targetExtension;
    QFile::remove(destination);
    QString failure;
    bool cancelled = false;
    std::optional<Platform::Error> unwritten;
    try {
        co_await step(source, destination);
        QFile::remove(source);
        co_return destination;
    } catch (const std::exception& error) {
        failure = Platform::errorText(error);
        cancelled = Platform::isCancellation(error);
        if (Platform::writeFailureReason(error)) {
            unwritten = dynamic_cast<const Platform::Error&>(error);
        }
    }
    QFile::remove(destination);
    if (cancelled) {
        throw Platform::Error::cancelled();
    }
    Platform::logLine(QStringLiteral("Wavelore %1 conversion failed for %2: %3")
                          .arg(targetExtension.toUpper(), source, failure));
    if (unwritten) {
        throw *unwritten;
    }
    co_return std::nullopt;
}

} // namespace Wavelore
