#include "Wavelore/Controller/AppController.h"

#include "CuemarkKit/CuemarkChapter.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "TallyloomKit/TallyloomProcessingStore.h"
#include "Wavelore/Processing/ChapterEmbedding.h"
#include "Wavelore/Storage/KeptOriginal.h"
#include "Wavelore/Controller/PlayerControl.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>

namespace Wavelore {

namespace {

// Markers take the colour of the window's text, so they read like the labels around them.
QColor primaryColor()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? QGuiApplication::palette().color(QPalette::WindowText)
               : QColor(Qt::black);
}

// The file that analyses and cuts of the episode read: the kept uncut copy when there is one,
// else the media file of that kind.
std::optional<QString> processingSourcePath(const std::optional<QUrl>& media)
{
    if (!media) {
        return std::nullopt;
    }
    const QString path = media->toLocalFile();
    const QString kept = keptOriginalPath(path);
    return QFileInfo::exists(kept) ? kept : path;
}

} // namespace

void AppController::setPlayerMarkers(const QList<Brindle::PlayerMarker>& markers)
{
    m_playerMarkers = markers;
    Q_EMIT playerMarkersChanged();
}

void AppController::playEpisode(Episode* episode)
{
    if (!episode || episode->isDeleted()) {
        return;
    }
    savePlaybackPosition();
    setPlayerMarkers({});
    const std::optional<QUrl> url = mediaURL(*episode, episode->videoFileName() ? MediaKind::video : MediaKind::audio);
    if (!url) {
        if (m_services.player) {
            m_services.player->unload();
        }
        return;
    }
    if (m_services.player) {
        m_services.player->load(*url, episode->title(), true, episode->playbackPositionSeconds());
    }
    QPointer<AppController> self(this);
    const QUuid id = episode->id();
    const QUrl loaded = *url;
    Platform::startDetached([self, id, loaded] { return loadPlayerMarkers(self, id, loaded); },
                            QStringLiteral("chapter markers"), QStringLiteral("episode ") + uuidText(id));
}

QCoro::Task<> AppController::loadPlayerMarkers(QPointer<AppController> self, QUuid episodeID, QUrl loadedURL)
{
    if (!self) {
        co_return;
    }
    const Episode* episode = self->context().object<Episode>(episodeID);
    if (!episode || episode->isDeleted()) {
        co_return;
    }
    // Everything the sources need is read now; the episode may be gone after any wait.
    const std::optional<QUrl> embeddedSource = self->mediaURL(*episode, MediaKind::audio);
    const std::optional<QString> processingSource = processingSourcePath(self->mediaURL(*episode, MediaKind::video));
    const QString description = episode->episodeDescription();

    // The first source that has text wins, even when that text holds no chapter line.
    QString text;
    if (embeddedSource) {
        text = co_await ChapterEmbedding::readChapterText(embeddedSource->toLocalFile());
    }
    if (text.isEmpty() && processingSource) {
        if (const auto record = Tallyloom::TallyloomProcessingStore::load(*processingSource)) {
            text = co_await ChapterEmbedding::chapterTextFromSegments(record->chapters, processingSource);
        }
    }
    if (text.isEmpty()) {
        text = co_await ChapterEmbedding::chapterTextWithoutSponsors(description, processingSource);
    }

    // A description may run to megabytes: its chapter lines are looked for off the main thread.
    const QList<Cuemark::CuemarkChapter> chapters =
        co_await Platform::runInBackground([text] { return Cuemark::parseChapterText(text); });
    // Another episode may have been loaded while the chapters were read.
    if (!self || self->currentPlayerURL() != loadedURL) {
        co_return;
    }
    const QColor color = primaryColor();
    QList<Brindle::PlayerMarker> markers;
    for (const Cuemark::CuemarkChapter& chapter : chapters) {
        markers.append(Brindle::PlayerMarker{chapter.title, color, double(chapter.startMs) / 1000.0});
    }
    self->setPlayerMarkers(markers);
}

} // namespace Wavelore
