/*
 * Builds the transport row and keeps it in step with the player. Buttons, slider, speed menu and
 * space bar only call the player; they do not change the display themselves. The player's change
 * signals lead to refresh(), which rewrites every control from the player's state, so changes made
 * elsewhere show up the same way. The player is held by a guarded pointer and checked before each
 * use, as it may be missing or be destroyed before the row.
 */
#include "BrindleKit/PlayerControlsView.h"

#include "BrindleKit/IconButton.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace Brindle {

namespace {
// The slider works in milliseconds.
constexpr double kSliderScale = 1000.0;
// In seconds, like the player's times; the button titles and short titles spell out the same 15.
constexpr double kJump = 15;

QLabel* timeLabel(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("0:00"), parent);
    // Fixed-width digits keep the row from jittering while the time runs.
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return label;
}
} // namespace

const QList<float>& PlayerControlsView::speeds()
{
    static const QList<float> values{0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f};
    return values;
}

QString PlayerControlsView::speedLabel(float speed)
{
    // The %g format drops trailing zeros, so 1.0 becomes 1x and 1.25 stays 1.25x.
    return QString::asprintf("%g", double(speed)) + QLatin1Char('x');
}

PlayerControlsView::PlayerControlsView(MediaPlayer* player, QList<PlayerMarker> markers, QWidget* parent)
    : QWidget(parent), m_player(player), m_markers(std::move(markers))
{
    auto* row = new QHBoxLayout(this);
    // The row is its controls only; whoever shows it pads it as its window does.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignVCenter);

    m_previous = new IconButton(QStringLiteral("Previous chapter"), QStringLiteral("backward.end.fill"), true,
                                [this] { seekToMarker(false); }, this);
    m_back = new IconButton(QStringLiteral("Back 15 seconds"), QStringLiteral("gobackward.15"), false, [this] {
        if (m_player) {
            m_player->seek(m_player->currentTime() - kJump, true);
        }
    }, this);
    m_playPause = new IconButton(QStringLiteral("Play"), QStringLiteral("play.fill"), false, [this] {
        if (m_player) {
            m_player->togglePlayPause();
        }
    }, this);
    m_playPause->setLeastWidth(24);
    m_playPause->setIconSize(QSize(20, 20));
    m_forward = new IconButton(QStringLiteral("Forward 15 seconds"), QStringLiteral("goforward.15"), false, [this] {
        if (m_player) {
            m_player->seek(m_player->currentTime() + kJump, true);
        }
    }, this);
    m_next = new IconButton(QStringLiteral("Next chapter"), QStringLiteral("forward.end.fill"), true,
                            [this] { seekToMarker(true); }, this);
    // Shown on a desktop without the symbols; the titles stay the tooltips.
    m_previous->setShortTitle(QStringLiteral("Previous"));
    // U+2212 is the true minus sign, matching the plus sign of the forward button.
    m_back->setShortTitle(QStringLiteral("\u2212" "15 s"));
    m_forward->setShortTitle(QStringLiteral("+15 s"));
    m_next->setShortTitle(QStringLiteral("Next"));

    m_currentTime = timeLabel(this);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setMinimumWidth(80);
    m_durationLabel = timeLabel(this);

    m_speed = new QToolButton(this);
    m_speed->setAutoRaise(true);
    m_speed->setPopupMode(QToolButton::InstantPopup);
    m_speed->setFixedWidth(50);
    m_speed->setToolTip(QStringLiteral("Playback speed"));
    auto* menu = new QMenu(m_speed);
    for (const float speed : speeds()) {
        // The speed is captured by value, since the loop variable is gone when the action is
        // chosen.
        menu->addAction(speedLabel(speed), this, [this, speed] {
            if (m_player) {
                m_player->setPlaybackRate(speed);
            }
        });
    }
    m_speed->setMenu(menu);

    for (QWidget* widget : std::initializer_list<QWidget*>{m_previous, m_back, m_playPause, m_forward, m_next,
                                                           m_currentTime}) {
        row->addWidget(widget);
    }
    // Added apart from the loop because it alone stretches; the rest keep their own width.
    row->addWidget(m_slider, 1);
    row->addWidget(m_durationLabel);
    row->addWidget(m_speed);

    // Moving the thumb (or clicking the groove) scrubs with a tolerance; grabbing and
    // releasing it settle on the exact position.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        // This signal comes from user actions, before value() has caught up, so the new place is
        // read from sliderPosition(): 12500 becomes 12.5 seconds.
        if (m_player && action != QAbstractSlider::SliderNoAction) {
            m_player->setScrubTime(double(m_slider->sliderPosition()) / kSliderScale);
        }
    });
    // Seeks to the time the player already reports, which replaces the rough position left by
    // scrubbing with a precise one.
    const auto settle = [this] {
        if (m_player) {
            m_player->seek(m_player->currentTime(), true);
        }
    };
    connect(m_slider, &QSlider::sliderPressed, this, settle);
    connect(m_slider, &QSlider::sliderReleased, this, settle);

    // The space bar plays and pauses unless a control that takes typing has the focus.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    // With window context the shortcut works wherever the focus is in this window, not only inside
    // the row.
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, [this] {
        if (m_player) {
            m_player->togglePlayPause();
        }
    });

    if (player) {
        // The list compiles only while these signals share one signature, as its elements must
        // have one type.
        for (const auto signal : {&MediaPlayer::isPlayingChanged, &MediaPlayer::currentTimeChanged,
                                  &MediaPlayer::durationChanged, &MediaPlayer::playbackRateChanged}) {
            connect(player, signal, this, &PlayerControlsView::refresh);
        }
    }
    // Fills the row once, without waiting for the first signal.
    refresh();
}

void PlayerControlsView::setMarkers(QList<PlayerMarker> markers)
{
    m_markers = std::move(markers);
    refresh();
}

void PlayerControlsView::seekToMarker(bool next)
{
    if (!m_player) {
        return;
    }
    // Looked up again at the press: the position may have moved since the last redraw.
    const auto marker = next ? m_player->nextMarker(m_markers) : m_player->previousMarker(m_markers);
    // With no marker in that direction the press has no effect.
    if (marker) {
        m_player->seek(marker->time, true);
    }
}

void PlayerControlsView::refresh()
{
    // Without a player the controls keep what they last showed, at first the 0:00 of both labels.
    if (!m_player) {
        return;
    }
    MediaPlayer& player = *m_player;
    // Uses the same lookups as seekToMarker, so a button is enabled when there is a marker for it
    // to reach.
    m_previous->setEnabled(player.previousMarker(m_markers).has_value());
    m_next->setEnabled(player.nextMarker(m_markers).has_value());

    const bool playing = player.isPlaying();
    // Icon and title name what a press will do, not the current state.
    m_playPause->setSystemImage(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_playPause->setTitle(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));

    m_currentTime->setText(player.currentTimeText());
    m_durationLabel->setText(player.durationText());

    const auto [low, high] = player.sliderRange();
    {
        // While blocked, the slider emits nothing, so writing the player's position into it cannot
        // come back as a scrub. The block ends with this scope.
        const QSignalBlocker blocker(m_slider);
        m_slider->setRange(int(std::lround(low * kSliderScale)), int(std::lround(high * kSliderScale)));
        // A thumb held by the user stays under the pointer; the running time must not pull it
        // away. The range is still updated.
        if (!m_slider->isSliderDown()) {
            m_slider->setValue(int(std::lround(player.scrubTime() * kSliderScale)));
        }
    }
    m_speed->setText(speedLabel(player.playbackRate()));
}

} // namespace Brindle
