#include "Wavelore/Controller/AppController.h"

#include "Wavelore/Controller/PlayerControl.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Publishing/ServedChapters.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

namespace Wavelore {

namespace {

// Markers take the colour of the window's text, so they read like the labels around them.
QColor primaryColor()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? QGuiApplication::palette().color(QPalette::WindowText)
               : QColor(Qt::black);
}

} // namespace

void AppController::setPlayerMarkers(const QList<Brindle::PlayerMarker>& markers)
{
    // Markers set here take the place of any still being found for an earlier episode.
    ++m_playerMarkersGeneration;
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
    const MediaKind kind = episode->videoFileName() ? MediaKind::video : MediaKind::audio;
    const std::optional<QUrl> url = mediaURL(*episode, kind);
    if (!url) {
        if (m_services.player) {
            m_services.player->unload();
        }
        return;
    }
    if (m_services.player) {
        m_services.player->load(*url, episode->title(), true, episode->playbackPositionSeconds());
    }
    // The episode's chapters as the file that plays carries them, through what that file lacks.
    // Finding the description's chapter lines reads the whole description, so it runs on the
    // thread pool; the markers follow once found, unless another episode was loaded meanwhile.
    // Notes the library's load left in the store are read on the pool first, not here.
    const quint64 generation = m_playerMarkersGeneration;
    QPointer<AppController> self(this);
    Platform::startDetached(
        [self, generation, id = episode->id(), list = episode->chapterList(),
         end = ServedChapters::uncutEndMs(*episode, kind), kind]() -> QCoro::Task<> {
            const Episode* playing = self ? self->context().object<Episode>(id) : nullptr;
            if (playing && !playing->isDescriptionLoaded()) {
                co_await self->loadStoredDescriptions({playing});
                if (!self || self->m_playerMarkersGeneration != generation) {
                    co_return;
                }
                playing = self->context().object<Episode>(id);
            }
            if (!playing) {
                co_return;
            }
            const QString description = playing->episodeDescription();
            const QList<PlacedChapter> placed = co_await Platform::runInBackground([list, description, end, kind] {
                return ServedChapters::placedChapters(list, description, end, kind);
            });
            if (!self || self->m_playerMarkersGeneration != generation || placed.isEmpty()) {
                co_return;
            }
            const QColor color = primaryColor();
            QList<Brindle::PlayerMarker> markers;
            for (const PlacedChapter& chapter : placed) {
                markers.append(Brindle::PlayerMarker{chapter.title, color, double(chapter.startMs) / 1000.0});
            }
            self->setPlayerMarkers(markers);
        },
        QStringLiteral("chapter markers"), uuidText(episode->id()));
}

} // namespace Wavelore
