/*
 * Turns a video identifier into media files in an episode's folder by running the external
 * downloader. downloadMedia leads: it opens a work folder, picks a format selector, and has
 * runDownload start the tool and find its output by comparing folder listings. For video,
 * selectVideoResult joins separate picture and sound files through muxVideoAndAudio, which copies
 * the tracks on a background thread. The chosen file moves to the episode's folder only once the
 * download and any join are over, and an MP3 copy is made from the moved video.
 */
#include "Wavelore/Acquisition/YouTubeService.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Media/Remuxer.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Storage/StorageLayout.h"
#include "Wavelore/Storage/StorageManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cmath>

namespace Wavelore {

namespace {

// Entries of both lists are lower case and without a dot, because they are compared with what
// lowerSuffix() returns.
const QStringList kAudioExtensions{QStringLiteral("m4a"), QStringLiteral("mp3"), QStringLiteral("aac")};
const QStringList kVideoExtensions{QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov")};

// Only the part after the last dot counts, so "Talk.f137.MP4" gives "mp4".
QString lowerSuffix(const StoredFile& file)
{
    return QFileInfo(file.fileName).suffix().toLower();
}

// Hidden entries and folders are listed too, so that whatever was there before a download is known
// and cannot pass for something new.
QSet<QString> entryNames(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    return QSet<QString>(names.begin(), names.end());
}

// A finished file of the work folder, moved into the episode's folder under its own name,
// replacing what was there.
StoredFile movedInto(const StoredFile& file, const QString& folder)
{
    const QString target = folder + QLatin1Char('/') + file.fileName;
    // QFile::rename does not overwrite, so the old file has to go first. The result is ignored
    // because a missing target is the normal case; a target that could not be removed makes the
    // rename below fail and throw.
    QFile::remove(target);
    if (!QFile::rename(file.url.toLocalFile(), target)) {
        throw Platform::waveloreError(QStringLiteral("Could not move %1 into place").arg(file.fileName));
    }
    // Read again from the target, so the returned record points at the new place and not at the
    // work folder.
    return StorageManager::fileInfo(target);
}

Platform::Error muxError(const QString& what)
{
    return Platform::waveloreError(QStringLiteral("No compatible media was downloaded. ") + what);
}

// Runs on the thread pool: picks the joined length, then copies both tracks without re-encoding.
void muxFiles(const QString& videoPath, const QString& audioPath, const QString& outputPath, double expectedDuration,
              const Platform::CancellationToken& token)
{
    using namespace Platform::Media;
    const MediaInput video = MediaInput::open(videoPath);
    const MediaInput audio = MediaInput::open(audioPath);
    // The two files were chosen by extension alone, so this is where their contents are checked
    // for the needed tracks.
    if (!video.hasStream(AVMEDIA_TYPE_VIDEO) || !audio.hasStream(AVMEDIA_TYPE_AUDIO)) {
        throw muxError(QStringLiteral("Missing track for mux"));
    }
    // The shorter track sets the length: with 600 seconds of picture and 605 of sound, the joined
    // file ends at 600.
    double duration = std::min(video.durationSeconds(), audio.durationSeconds());
    // A track far longer than the video is meant to be (a stray tail) is cut to the known length.
    if (std::isfinite(expectedDuration) && expectedDuration > 1 && duration > expectedDuration * 1.15) {
        // For an expected 600 seconds the limit is 690: a 650-second result is kept, a 700-second
        // one is cut to 600. An expected length of 1 second or less counts as unknown, which
        // covers the 0 that metadataFromJSON stores when the site gives none.
        duration = expectedDuration;
    }
    if (QFile::exists(outputPath) && !QFile::remove(outputPath)) {
        throw Platform::waveloreError(QStringLiteral("Could not replace %1").arg(outputPath));
    }
    RemuxOptions options;
    options.formatName = QStringLiteral("mp4");
    options.startAtZero = true;
    // A length of 0 or less sets no limit, so that an unknown duration does not cut the whole
    // output away.
    if (duration > 0) {
        options.maxDurationSeconds = duration;
    }
    options.token = &token;
    remux({RemuxInput{videoPath, false, true}, RemuxInput{audioPath, true, false}}, outputPath, options);
}

} // namespace

// The alternatives between slashes are tried from left to right. The last one accepts any
// container, so the result may have an extension outside kAudioExtensions, and downloadMedia has
// to cope with that.
QString YouTubeService::audioFormatSelector()
{
    return QStringLiteral("bestaudio[ext=m4a]/bestaudio[ext=mp3]/bestaudio[ext=aac]/bestaudio");
}

// A limit of 720 gives
// "bestvideo[height<=720][ext=mp4][vcodec^=avc]+bestaudio[ext=m4a]/best[height<=720][ext=mp4]/best[ext=mp4]/best".
// The last two choices drop the height limit on purpose of having a result: a video with nothing
// small enough still downloads, only larger than asked for. The "+" choice can leave two separate
// files, which selectVideoResult joins.
QString YouTubeService::formatSelector(YouTubeResolution resolution)
{
    const auto limit = heightLimit(resolution);
    const QString h = limit ? QStringLiteral("[height<=%1]").arg(*limit) : QString();
    return QStringLiteral("bestvideo") + h + QStringLiteral("[ext=mp4][vcodec^=avc]+bestaudio[ext=m4a]/best") + h +
           QStringLiteral("[ext=mp4]/best[ext=mp4]/best");
}

// The folder and the title are literal text inside the downloader's output template, so their
// "%" are escaped; only the extension is a template field. The downloader also replaces "$NAME"
// and "${NAME}" with its environment's values and has no escape for "$", so a title's "$"
// becomes "_" (as the downloader itself writes it in names it makes).
namespace {
// The name is made with an mp4 extension and loses those four characters again, because the
// template adds the real extension itself. A "$HOME" in the title ends up as "_HOME".
QString downloadBaseName(const QString& title)
{
    const QString cleaned = sanitizedFileName(title, QStringLiteral("mp4"));
    QString base = cleaned.endsWith(QStringLiteral(".mp4")) ? cleaned.chopped(4) : cleaned;
    base.replace(QLatin1Char('$'), QLatin1Char('_'));
    return base;
}
} // namespace

// A title "50% off" becomes "50%% off.%(ext)s" at the end of the path, which the downloader writes
// as "50% off.mp4" or with whatever extension it fetched.
QString YouTubeService::outputTemplatePath(const QString& folder, const QString& title)
{
    return escapeTemplateText(folder) + QLatin1Char('/') + escapeTemplateText(downloadBaseName(title)) +
           QStringLiteral(".%(ext)s");
}

QString YouTubeService::escapeTemplateText(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escaped;
}

// Each option that takes a value must be followed directly by that value. "--no-playlist" keeps a
// link that also names a list to its one video, "--newline" puts each progress report on a line of
// its own, and "--" ends the options, so the link can never be read as one.
QStringList YouTubeService::downloadArguments(const QString& selector, const QString& outputTemplatePath,
                                              const QString& watchURL)
{
    return {QStringLiteral("--no-playlist"),   QStringLiteral("--no-warnings"),
            QStringLiteral("--no-part"),       QStringLiteral("--restrict-filenames"),
            QStringLiteral("--socket-timeout"), QStringLiteral("60"),
            QStringLiteral("--newline"),       QStringLiteral("--progress"),
            QStringLiteral("--concurrent-fragments"), QStringLiteral("16"),
            QStringLiteral("--retries"),       QStringLiteral("10"),
            QStringLiteral("--fragment-retries"), QStringLiteral("10"),
            QStringLiteral("--retry-sleep"),   QStringLiteral("2"),
            QStringLiteral("-f"),              selector,
            QStringLiteral("-o"),              outputTemplatePath,
            QStringLiteral("--"),              watchURL};
}

// The tool's output files are found as the difference between two listings, so nothing else may
// write to the folder during the run, and a file that was merely overwritten is not reported. The
// arguments are taken by value because the coroutine can outlive the caller's temporaries.
QCoro::Task<QList<StoredFile>> YouTubeService::runDownload(QString watchURL, QString selector, QString templatePath,
                                                           ProgressHandler progress, Platform::CancellationToken token)
{
    const QString folder = QFileInfo(templatePath).path();
    const QSet<QString> before = entryNames(folder);
    co_await runTool(downloadArguments(selector, templatePath, watchURL), std::move(progress), std::move(token));
    const QSet<QString> after = entryNames(folder);

    // Sorted, so which of several matching files comes first does not depend on hashing.
    QStringList fresh = (after - before).values();
    fresh.sort();
    QList<StoredFile> files;
    for (const QString& name : fresh) {
        // Metadata, partial downloads and the downloader's resume state are not media, so they are
        // left out even when they are new.
        if (name.endsWith(QStringLiteral(".json")) || name.endsWith(QStringLiteral(".part")) ||
            name.endsWith(QStringLiteral(".ytdl"))) {
            continue;
        }
        files.append(StorageManager::fileInfo(folder + QLatin1Char('/') + name));
    }
    // Callers rely on this: downloadMedia takes files.first() without checking for an empty list.
    if (files.isEmpty()) {
        throw Platform::waveloreError(QStringLiteral("No compatible media was downloaded. No file was produced for ") +
                                      selector + QStringLiteral("."));
    }
    co_return files;
}

QCoro::Task<> YouTubeService::muxVideoAndAudio(QString videoPath, QString audioPath, QString outputPath,
                                               double expectedDuration, Platform::CancellationToken token)
{
    // Everything is captured by copy, so the pool thread holds no reference into this coroutine's
    // frame.
    auto work = [videoPath, audioPath, outputPath, expectedDuration, token] {
        muxFiles(videoPath, audioPath, outputPath, expectedDuration, token);
    };
    co_await Platform::runInBackground(std::move(work));
}

// Gives nothing for an empty list and a lone file as it is, whatever its type. From several files
// it joins a picture and a sound file when both are there; otherwise, or when the join fails, it
// takes the first file with a video type, and last of all simply the first file.
QCoro::Task<std::optional<StoredFile>> YouTubeService::selectVideoResult(QList<StoredFile> files, QString folder,
                                                                         QString title, double expectedDuration,
                                                                         Platform::CancellationToken token)
{
    if (files.isEmpty()) {
        co_return std::nullopt;
    }
    if (files.size() == 1) {
        co_return files.first();
    }
    const auto videoCandidate = std::find_if(files.begin(), files.end(),
                                             [](const StoredFile& f) { return kVideoExtensions.contains(lowerSuffix(f)); });
    const auto audioCandidate = std::find_if(files.begin(), files.end(),
                                             [](const StoredFile& f) { return kAudioExtensions.contains(lowerSuffix(f)); });
    if (videoCandidate != files.end() && audioCandidate != files.end() && videoCandidate->url != audioCandidate->url) {
        const QString joined = folder + QLatin1Char('/') + sanitizedFileName(title, QStringLiteral("mp4"));
        // The join writes under a working name, because the downloaded picture file may already
        // bear the final one, and an input cannot be overwritten while it is being read.
        const QString working = folder + QLatin1Char('/') + sanitizedFileName(title, QStringLiteral("muxed.mp4"));
        const QString videoPath = videoCandidate->url.toLocalFile();
        const QString audioPath = audioCandidate->url.toLocalFile();
        // The flag keeps the steps after the join outside the try block. A failed rename must
        // reach the caller: by then the source files are deleted, so there is nothing to fall back
        // to.
        bool joinedOK = false;
        try {
            co_await muxVideoAndAudio(videoPath, audioPath, working, expectedDuration, token);
            joinedOK = true;
        } catch (const Platform::Error& error) {
            // A failed join falls back to the files as they came; a cancelled one stops.
            QFile::remove(working);
            if (error.isCancellation()) {
                throw;
            }
        }
        if (joinedOK) {
            // The sources go only after a successful join, since the fallback below returns one of
            // them.
            QFile::remove(videoPath);
            QFile::remove(audioPath);
            if (QFile::exists(joined)) {
                QFile::remove(joined);
            }
            if (!QFile::rename(working, joined)) {
                throw Platform::waveloreError(QStringLiteral("Could not move %1 into place").arg(working));
            }
            co_return StorageManager::fileInfo(joined);
        }
    }
    // After a failed join this can pick a picture file that has no sound.
    for (const StoredFile& file : files) {
        if (file.mimeType.startsWith(QStringLiteral("video/"))) {
            co_return file;
        }
    }
    co_return files.first();
}

// feed and storage are references and are read only before the first co_await. Code added after a
// suspension must not use them unless the caller keeps them alive that long.
QCoro::Task<DownloadedMedia> YouTubeService::downloadMedia(QString videoID, YouTubeMetadata metadata, ImportFormat format,
                                                           const PodcastFeed& feed, QUuid episodeID,
                                                           const StorageManager& storage, ProgressHandler progress,
                                                           Platform::CancellationToken token)
{
    if (!isValidVideoID(videoID)) {
        throw Platform::waveloreError(QStringLiteral("That is not a valid video identifier."));
    }
    DownloadedMedia result;
    const QString folder = storage.episodeDirectory(feed, episodeID);
    // The downloader names its files after the title, as a person may name theirs; in a folder
    // of the program's own, what an interrupted run leaves is told apart from a person's file.
    const StorageLayout::WorkFolder work(StorageLayout::downloadWorkFolder(folder));
    const QString link = watchURL(videoID);
    // ImportFormat::both downloads with the video selector as well, since its MP3 is made from the
    // video afterwards.
    const QString selector = format == ImportFormat::audio ? audioFormatSelector()
                                                           : formatSelector(Preferences::shared().youtubeResolution());
    const QString templatePath = outputTemplatePath(work.path(), metadata.title);
    // The progress handler is handed over here, so it covers the download alone; joining and
    // converting report nothing through it.
    const QList<StoredFile> files = co_await runDownload(link, selector, templatePath, std::move(progress), token);

    if (format == ImportFormat::audio) {
        const auto audio = std::find_if(files.begin(), files.end(),
                                        [](const StoredFile& f) { return kAudioExtensions.contains(lowerSuffix(f)); });
        // If no file has a known audio extension, the first one is taken, as the selector's last
        // choice allows any container.
        result.audio = movedInto(audio != files.end() ? *audio : files.first(), folder);
        co_return result;
    }
    if (const std::optional<StoredFile> video =
            co_await selectVideoResult(files, work.path(), metadata.title, metadata.durationSeconds, token)) {
        result.video = movedInto(*video, folder);
    }
    // The conversion reads the video from the episode's folder, so it must follow the move above.
    // A title that is empty after trimming names the copy "audio".
    if (format == ImportFormat::both && result.video) {
        const QString copy = folder + QLatin1Char('/') +
                             sanitizedFileName(trimmedNonEmpty(metadata.title).value_or(QStringLiteral("audio")),
                                               QStringLiteral("mp3"));
        QFile::remove(copy);
        try {
            co_await m_converter.convertToMP3(result.video->url.toLocalFile(), copy, metadata.durationSeconds, token);
            result.audio = StorageManager::fileInfo(copy);
        } catch (const std::exception& error) {
            // The video alone is still a download; the sound's failure is told beside it, unless
            // the job was cancelled.
            if (Platform::isCancellation(error)) {
                throw;
            }
            // A failed conversion may leave a partial file, which must not remain beside the video
            // as if it were finished. The exception itself is kept in the result, so the caller
            // still sees its original type.
            QFile::remove(copy);
            result.audioFailure = std::current_exception();
        }
    }
    co_return result;
}

} // namespace Wavelore
