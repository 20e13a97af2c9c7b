/*
 * Assembles the player window as one column: header, a row with video and waveform, and padded
 * transport controls, with sunken lines between them. Every part gets the same player, and markers
 * and ranges are handed on to the parts that take them. Whether the video shows is decided in one
 * place, updateVideo, which runs after construction, when the player reports a change and when the
 * header flips the flag. The show and hide events track m_shown, so that a real departure from the
 * screen unloads the player once.
 */
#include "BrindleKit/MediaPlayerView.h"

#include "BrindleKit/PlayerControlsView.h"
#include "BrindleKit/PlayerHeaderView.h"
#include "BrindleKit/QtPlatformPlayer.h"
#include "BrindleKit/WaveformView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace Brindle {

namespace {
QFrame* divider(QFrame::Shape shape, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
} // namespace

MediaPlayerView::MediaPlayerView(MediaPlayer* player, QList<PlayerMarker> markers, QList<PlayerRange> ranges,
                                 QWidget* parent)
    : QWidget(parent), m_player(player)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header keeps no flag of its own: it reads m_videoVisible through the first lambda and
    // writes it through the second, which ends in updateVideo and so refreshes the header again.
    m_header = new PlayerHeaderView(player, markers, ranges,
                                    BoolBinding{[this] { return m_videoVisible; },
                                                [this](bool visible) { setVideoVisible(visible); }},
                                    this);
    column->addWidget(m_header);
    column->addWidget(divider(QFrame::HLine, this));

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    QtPlatformPlayer::chooseBackend();
    m_video = new QVideoWidget(this);
    m_video->setFixedWidth(300);
    m_videoDivider = divider(QFrame::VLine, this);
    m_waveform = new WaveformView(player, markers, ranges, this);
    row->addWidget(m_video);
    row->addWidget(m_videoDivider);
    // Only the waveform has a stretch factor, so it takes the width left by the fixed 300 pixels
    // of video, or the whole row while the video is hidden.
    row->addWidget(m_waveform, 1);
    column->addLayout(row, 1);
    column->addWidget(divider(QFrame::HLine, this));

    m_controls = new PlayerControlsView(player, markers, this);
    // The platform's default padding around the transport row.
    auto* padded = new QVBoxLayout;
    const auto pad = [this](QStyle::PixelMetric side) {
        return m_controls->style()->pixelMetric(side, nullptr, m_controls);
    };
    padded->setContentsMargins(pad(QStyle::PM_LayoutLeftMargin), pad(QStyle::PM_LayoutTopMargin),
                               pad(QStyle::PM_LayoutRightMargin), pad(QStyle::PM_LayoutBottomMargin));
    padded->addWidget(m_controls);
    column->addLayout(padded);
    column->addWidget(divider(QFrame::HLine, this));

    if (player) {
        player->player().setVideoOutput(m_video);
        connect(player, &MediaPlayer::hasVideoChanged, this, &MediaPlayerView::updateVideo);
    }
    // Also needed without a player, to hide the video and its divider from the start. It uses the
    // header, so it must run after that is built.
    updateVideo();
}

MediaPlayerView::~MediaPlayerView()
{
    // A view destroyed while on screen disappears too.
    if (m_shown) {
        unloadPlayer();
    }
    // The video widget is a child and is deleted after this body, so the player has to let go of
    // it first. m_player is null if the player was destroyed earlier.
    if (m_player) {
        m_player->player().setVideoOutput(nullptr);
    }
}

void MediaPlayerView::setMarkers(QList<PlayerMarker> markers)
{
    m_header->setMarkers(markers);
    m_waveform->setMarkers(markers);
    m_controls->setMarkers(std::move(markers));
}

void MediaPlayerView::setRanges(QList<PlayerRange> ranges)
{
    m_header->setRanges(ranges);
    m_waveform->setRanges(std::move(ranges));
}

void MediaPlayerView::setVideoVisible(bool visible)
{
    m_videoVisible = visible;
    updateVideo();
}

void MediaPlayerView::updateVideo()
{
    const bool show = m_player && m_player->hasVideo() && m_videoVisible;
    m_video->setVisible(show);
    m_videoDivider->setVisible(show);
    m_header->refresh();
}

void MediaPlayerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_shown = true;
}

void MediaPlayerView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising the window is not leaving the player.
    if (event->spontaneous() || !m_shown) {
        return;
    }
    // Cleared so that the destructor does not unload a second time.
    m_shown = false;
    unloadPlayer();
}

void MediaPlayerView::unloadPlayer()
{
    if (m_player) {
        m_player->unload();
    }
}

} // namespace Brindle
