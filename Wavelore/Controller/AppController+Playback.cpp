#include "Wavelore/Controller/AppController.h"

#include "Wavelore/Controller/PlayerControl.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Publishing/ServedChapters.h"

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
    // The episode's chapters as its files carry them: every file of the episode has one timeline.
    const QColor color = primaryColor();
    QList<Brindle::PlayerMarker> markers;
    for (const PlacedChapter& chapter : ServedChapters::placedChapters(*episode)) {
        markers.append(Brindle::PlayerMarker{chapter.title, color, double(chapter.startMs) / 1000.0});
    }
    if (!markers.isEmpty()) {
        setPlayerMarkers(markers);
    }
}

} // namespace Wavelore
