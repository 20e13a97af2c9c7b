#include "Wavelore/Controller/AppController.h"

#include "Platform/Async/Clock.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Error.h"
#include "Platform/Media/MediaProbe.h"
#include "Platform/Ports/Notifier.h"
#include "Platform/Ports/WindowRegistry.h"
#include "Platform/WriteFailure.h"
#include "Wavelore/Acquisition/MediaConverter.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QFileInfo>
#include <QPointer>

namespace Wavelore {

QCoro::Task<StoredFile> AppController::convertMedia(StoredFile file, bool video, Platform::CancellationToken token)
{
    const QString extension = video ? QStringLiteral("mp4") : QStringLiteral("mp3");
    MediaConverter& converter = mediaConverter();
    MediaConverter::ConversionStep step = [&converter, video, token](QString source, QString destination) {
        return video ? converter.convertFileToMP4(std::move(source), std::move(destination), token)
                     : converter.convertFileToMP3(std::move(source), std::move(destination), token);
    };
    const QString source = file.url.toLocalFile();
    // The chapters a sound's own container lists (an M4A's chapter list) are read before the
    // conversion removes it; a video keeps its container's in the MPEG-4 copy.
    std::vector<Platform::Media::ContainerChapter> ownChapters;
    if (!video && !ChapterEmbedding::isChapterFile(source)) {
        ownChapters = co_await Platform::runInBackground([source] {
            try {
                return Platform::Media::containerChapters(source);
            } catch (const Platform::Error&) {
                return std::vector<Platform::Media::ContainerChapter>();
            }
        });
    }
    const QString couldNotConvert =
        QStringLiteral("Could not convert ") + file.fileName + QStringLiteral(" to ") + extension.toUpper();
    std::optional<QString> converted;
    std::optional<QString> unwritten;
    try {
        converted = co_await converter.convertIfNeeded(source, extension, std::move(step));
    } catch (const std::exception& error) {
        unwritten = Platform::couldNotWriteTo(QFileInfo(source).path(), error);
        if (!unwritten) {
            throw;
        }
    }
    if (unwritten) {
        // A full disk or a folder that takes no files: nothing is wrong with the file itself.
        throw Platform::waveloreError(couldNotConvert + QStringLiteral(". ") + *unwritten + QLatin1Char('.'));
    }
    if (!converted) {
        throw Platform::waveloreError(couldNotConvert);
    }
    if (*converted == source) {
        co_return file;
    }
    if (!ownChapters.empty()) {
        // They become the MP3's own chapters, which the processing takes as any MP3's.
        QList<ChapterEmbedding::TagChapter> chapters;
        for (const Platform::Media::ContainerChapter& chapter : ownChapters) {
            chapters.append({chapter.startMs, chapter.title, std::nullopt});
        }
        co_await ChapterEmbedding::writeBroughtChapters(*converted, chapters, file.fileName);
    }
    co_return StorageManager::fileInfo(*converted);
}

void AppController::applyNewEpisodeDefaults(Episode& episode) const
{
    const Preferences& preferences = m_services.preferences;
    episode.setAutoDeleteEnabled(preferences.defaultAutoDeleteEnabled());
    if (episode.autoDeleteEnabled() && preferences.autoDeletePolicy() == AutoDeletePolicy::age) {
        episode.setExpiresAt(preferences.autoDeleteExpiry(m_services.clock.now()));
    } else {
        episode.setExpiresAt(std::nullopt);
    }
}

void AppController::announceNewEpisode(const Episode& episode, const PodcastFeed& feed)
{
    if (!m_services.notifier || !m_services.preferences.newEpisodeNotificationsEnabled()) {
        return;
    }
    std::optional<QUrl> picture = episodeThumbnailURL(episode);
    if (!picture || !QFileInfo::exists(picture->toLocalFile())) {
        picture = feedArtworkURL(feed);
    }
    Platform::NotificationRequest request;
    request.key = uuidText(episode.id());
    request.title = episode.feed() ? episode.feed()->title() : QStringLiteral("New Episode");
    request.body = episode.title();
    // The library's own file: a copy would have to outlive a server that reads it whenever it
    // likes, and a picture that has gone only leaves the notification without one.
    if (picture && picture->isLocalFile() && QFileInfo::exists(picture->toLocalFile())) {
        request.imagePath = picture->toLocalFile();
    }
    m_services.notifier->post(request);
}

void AppController::openEpisodeFromNotification(const QString& key)
{
    const std::optional<QUuid> id = uuidFromText(key);
    Episode* episode = id ? context().object<Episode>(*id) : nullptr;
    if (!episode) {
        return;
    }
    selectEpisode(*episode);
    // Opening the main window raises it when it is already up.
    m_services.windows.openWindow(QStringLiteral("main"));
}

void AppController::routeNotificationClicks()
{
    if (!m_services.notifier) {
        return;
    }
    QPointer<AppController> self(this);
    m_services.notifier->setActivationHandler([self](const QString& key) {
        if (self) {
            self->openEpisodeFromNotification(key);
        }
    });
}

} // namespace Wavelore
