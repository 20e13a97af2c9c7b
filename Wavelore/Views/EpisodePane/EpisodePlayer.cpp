#include "Wavelore/Views/EpisodePane/EpisodePlayer.h"

#include "BrindleKit/MediaPlayer.h"
#include "BrindleKit/PlayerControlsView.h"
#include "BrindleKit/PlayerHeaderView.h"
#include "BrindleKit/QtPlatformPlayer.h"
#include "BrindleKit/WaveformView.h"
#include "Platform/Symbols.h"
#include "Platform/Widgets/DesktopConventions.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Views/EpisodePane/EpisodePanePresenter.h"
#include "Wavelore/Views/Shared/PictureCache.h"
#include "Wavelore/Views/Shared/Placeholder.h"

#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVideoWidget>

namespace Wavelore {

namespace {

// The most room a thumbnail is given; it is decoded at this size and made smaller from there.
const QSize kLargestThumbnail(300, 300);

QList<QKeySequence> fullScreenKeys()
{
    return Platform::standardKeys(QKeySequence::FullScreen, QKeySequence(Qt::Key_F11));
}

// The least the media is shrunk to in a low window or a narrow pane: the player's controls keep
// their size, and the picture gives up room instead.
constexpr int kLeastMediaWidth = 160;
constexpr int kLeastMediaHeight = 90;

// The most room the thumbnail is given, in the pane's two sections.
QSize thumbnailMaximumSize(bool compact)
{
    return compact ? QSize(150, 150) : kLargestThumbnail;
}

} // namespace

// The video asks for the size the pane's rules give it, and may be given less, down to the
// least media size; it then shows its picture smaller, in its own shape.
class EpisodePlayer::Video final : public QVideoWidget {
public:
    using QVideoWidget::QVideoWidget;

    void setPreferredSize(QSize size)
    {
        if (size != m_preferred) {
            m_preferred = size;
            updateGeometry();
        }
    }
    QSize sizeHint() const override { return m_preferred.isValid() ? m_preferred : QVideoWidget::sizeHint(); }

private:
    QSize m_preferred;
};

// The thumbnail asks for the size of its picture fitted within its limits, and may be given
// less (a low window): it then draws the picture smaller in its own shape, never cut.
class EpisodePlayer::Picture final : public QWidget {
public:
    using QWidget::QWidget;

    void setPicture(const QPixmap& picture, QSize limit)
    {
        const QSize fitted = picture.isNull() ? QSize() : picture.size().scaled(limit, Qt::KeepAspectRatio);
        const bool otherScale = !m_picture.isNull() && m_picture.devicePixelRatio() != devicePixelRatioF();
        if (fitted != m_fitted || picture.cacheKey() != m_sourceKey || otherScale) {
            m_sourceKey = picture.cacheKey();
            m_fitted = fitted;
            m_picture = picture.isNull() ? QPixmap()
                                         : picture.scaled(fitted * devicePixelRatioF(), Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation);
            m_picture.setDevicePixelRatio(devicePixelRatioF());
            updateGeometry();
            update();
        }
    }

    QSize sizeHint() const override { return m_fitted; }
    QSize minimumSizeHint() const override
    {
        return m_fitted.isEmpty() ? QSize() : m_fitted.boundedTo(QSize(kLeastMediaWidth, kLeastMediaHeight));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_picture.isNull()) {
            return;
        }
        QRect shown(QPoint(0, 0), m_fitted.scaled(m_fitted.boundedTo(size()), Qt::KeepAspectRatio));
        shown.moveCenter(rect().center());
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(shown, m_picture);
    }

private:
    QPixmap m_picture;
    QSize m_fitted;
    qint64 m_sourceKey = 0;
};

EpisodePlayer::EpisodePlayer(AppController& controller, Brindle::MediaPlayer* player, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_player(player)
    , m_layout(new QBoxLayout(QBoxLayout::TopToBottom, this))
    , m_thumbnail(new Picture(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);
    m_thumbnail->hide();
    m_layout->addWidget(m_thumbnail, 0, Qt::AlignCenter);
    connect(&PictureCache::shared(), &PictureCache::decoded, this, [this](const QString& path) {
        if (path == m_wantedThumbnail) {
            showThumbnail();
        }
    });
    if (player) {
        Brindle::QtPlatformPlayer::chooseBackend();
        // The video with its full-screen button below its trailing corner.
        m_videoColumn = new QWidget(this);
        auto* videoColumn = new QVBoxLayout(m_videoColumn);
        videoColumn->setContentsMargins(0, 0, 0, 0);
        videoColumn->setSpacing(2);
        m_video = new Video(m_videoColumn);
        m_video->setAspectRatioMode(Qt::KeepAspectRatio);
        QPalette black = m_video->palette();
        black.setColor(QPalette::Window, Qt::black);
        m_video->setPalette(black);
        m_video->setAutoFillBackground(true);
        m_video->installEventFilter(this);
        videoColumn->addWidget(m_video);
        m_fullScreen = new QToolButton(m_videoColumn);
        m_fullScreen->setObjectName(QStringLiteral("fullScreen"));
        m_fullScreen->setAutoRaise(true);
        m_fullScreen->setIcon(Platform::symbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right")));
        m_fullScreen->setProperty("symbol", QStringLiteral("arrow.up.left.and.arrow.down.right"));
        m_fullScreen->setText(tr("Full Screen"));
        m_fullScreen->setToolTip(tr("Full Screen (%1)").arg(fullScreenKeys().value(0).toString(QKeySequence::NativeText)));
        connect(m_fullScreen, &QToolButton::clicked, this, [this] { setVideoFullScreen(true); });
        videoColumn->addWidget(m_fullScreen, 0, Qt::AlignRight);
        m_videoColumn->hide();
        m_layout->insertWidget(0, m_videoColumn);
        player->player().setVideoOutput(m_video);
        auto* fullScreenKey = new QShortcut(this);
        fullScreenKey->setKeys(fullScreenKeys());
        fullScreenKey->setContext(Qt::WidgetWithChildrenShortcut);
        connect(fullScreenKey, &QShortcut::activated, this, [this] {
            if (m_hasVideo) {
                setVideoFullScreen(!isVideoFullScreen());
            }
        });

        m_controls = new QFrame(this);
        m_controls->setObjectName(QStringLiteral("playerControls"));
        m_controls->setAutoFillBackground(true);
        m_controls->setBackgroundRole(QPalette::AlternateBase);
        m_controls->installEventFilter(this);
        auto* column = new QVBoxLayout(m_controls);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // No video toggle: the pane decides where the video goes.
        m_header = new Brindle::PlayerHeaderView(player, controller.playerMarkers(), {}, std::nullopt, m_controls);
        m_waveform = new Brindle::WaveformView(player, controller.playerMarkers(), {}, m_controls);
        m_waveform->setFixedHeight(75);
        m_transport = new Brindle::PlayerControlsView(player, controller.playerMarkers(), m_controls);
        column->addWidget(m_header);
        column->addWidget(makeDivider(m_controls));
        column->addWidget(m_waveform);
        column->addWidget(makeDivider(m_controls));
        auto* inset = new QVBoxLayout;
        inset->setContentsMargins(10, 10, 10, 10);
        inset->addWidget(m_transport);
        column->addLayout(inset);
        m_layout->addWidget(m_controls, 1);
        connect(&controller, &AppController::playerMarkersChanged, this, &EpisodePlayer::updateMarkers);
    }
    updateMediaSize();
}

EpisodePlayer::~EpisodePlayer()
{
    if (m_player && m_video) {
        m_player->player().setVideoOutput(nullptr);
    }
}

void EpisodePlayer::showEpisode(const EpisodePaneState& state)
{
    m_hasVideo = state.hasVideo && m_video;
    m_wantedThumbnail = !state.hasVideo && state.thumbnailPath ? *state.thumbnailPath : QString();
    if (m_video) {
        if (!m_hasVideo) {
            setVideoFullScreen(false);
        }
        m_videoColumn->setVisible(m_hasVideo);
    }
    showThumbnail();

    // Only another episode or other files reload the player; a section switch never does.
    if (state.playerKey != m_loadedKey) {
        m_loadedKey = state.playerKey;
        if (state.episodeID) {
            const QPointer<EpisodePlayer> self(this);
            auto load = [self, id = *state.episodeID] {
                if (self) {
                    if (Episode* episode = self->m_controller.context().object<Episode>(id)) {
                        self->m_controller.playEpisode(episode);
                    }
                }
            };
            // Opening a file in the media framework takes milliseconds that a window not yet
            // drawn (the first one, as the program starts) need not wait for: an empty player
            // holds the load until the controls are drawn and runs it on the turn after, or at
            // once for a command given before. A player holding a file lets go of it at once.
            if (isVisible() || !m_player || m_player->player().hasItem()) {
                load();
            } else {
                m_player->putOffLoad(std::move(load));
            }
        }
    }
}

void EpisodePlayer::showThumbnail()
{
    const std::optional<QPixmap> picture =
        m_wantedThumbnail.isEmpty()
            ? std::optional<QPixmap>(QPixmap())
            : PictureCache::shared().picture(m_wantedThumbnail, kLargestThumbnail * devicePixelRatioF(),
                                             PictureCache::Fit::within);
    if (picture) {
        m_picture = *picture;
        m_thumbnailPath = picture->isNull() ? QString() : m_wantedThumbnail;
    } else if (m_thumbnailPath != m_wantedThumbnail) {
        // Another episode's picture never stands in while this one's is decoded.
        m_picture = QPixmap();
        m_thumbnailPath.clear();
    }
    m_thumbnail->setVisible(!m_hasVideo && !m_picture.isNull());
    updateMediaSize();
}

void EpisodePlayer::setCompactMedia(bool compact)
{
    if (m_compact == compact) {
        return;
    }
    m_compact = compact;
    updateMediaSize();
}

QString EpisodePlayer::mediaKind() const
{
    if (m_hasVideo) {
        return QStringLiteral("video");
    }
    return m_thumbnailPath.isEmpty() ? QStringLiteral("none") : QStringLiteral("thumbnail");
}

QSize EpisodePlayer::mediaMaximumSize() const
{
    constexpr int unlimited = QWIDGETSIZE_MAX;
    if (m_hasVideo) {
        if (m_compact) {
            return {320, 150};
        }
        return {m_sideBySide ? 420 : unlimited, unlimited};
    }
    return thumbnailMaximumSize(m_compact);
}

void EpisodePlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool sideBySide = event->size().width() >= kSideBySideWidth;
    if (sideBySide != m_sideBySide) {
        m_sideBySide = sideBySide;
        // One layout whose direction turns, so the media and the controls keep their widgets.
        m_layout->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    updateMediaSize();
}

void EpisodePlayer::updateMediaSize()
{
    const QSize limit = mediaMaximumSize();
    if (m_video && !isVideoFullScreen()) {
        // 16:9 within the limits. Stacked, the video is as wide as the block. It never asks for
        // that size as its least: the pane can still be narrowed, and beside the controls or in
        // a low window the video gives up room before they do.
        int width = m_compact ? 320 : m_sideBySide ? 420 : std::max(kLeastMediaWidth, this->width());
        int height = width * 9 / 16;
        if (height > limit.height()) {
            height = limit.height();
            width = height * 16 / 9;
        }
        m_video->setMinimumSize(std::min(width, kLeastMediaWidth), std::min(height, kLeastMediaHeight));
        m_video->setMaximumSize(width, height);
        m_video->setPreferredSize(QSize(width, height));
    }
    // The thumbnail keeps its own bounds while the video takes its place (its picture is let go
    // right after): the video's have none in a narrow pane, and no picture can be made that large.
    m_thumbnail->setPicture(m_picture, thumbnailMaximumSize(m_compact));
}

QVideoWidget* EpisodePlayer::videoWidget() const
{
    return m_video;
}

bool EpisodePlayer::isVideoFullScreen() const
{
    return m_video && m_video->isFullScreen();
}

void EpisodePlayer::setVideoFullScreen(bool fullScreen)
{
    if (!m_video || fullScreen == isVideoFullScreen() || (fullScreen && !m_hasVideo)) {
        return;
    }
    if (fullScreen) {
        // The pane's size limits would hold the video's window to the pane's size.
        m_video->setMinimumSize(0, 0);
        m_video->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // The video becomes a window of the screen's size before it is shown: shown at the pane's
        // size, it would keep that size until the window manager's resize arrived, and a frame
        // drawn meanwhile stays small in the screen's corner.
        const QRect screen = m_video->screen()->geometry();
        m_video->setWindowFlags(m_video->windowFlags() | Qt::Window);
        m_video->setGeometry(screen);
        m_video->showFullScreen();
        m_video->activateWindow();
        m_video->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_video->setFullScreen(false);
    updateMediaSize();
}

bool EpisodePlayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_controls && event->type() == QEvent::Paint && m_player->hasPendingLoad()) {
        QMetaObject::invokeMethod(this, [this] { m_player->runPendingLoad(); }, Qt::QueuedConnection);
    }
    if (watched == m_video) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            setVideoFullScreen(!isVideoFullScreen());
            return true;
        }
        if (event->type() == QEvent::KeyPress && isVideoFullScreen()) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape || fullScreenKeys().contains(QKeySequence(key->keyCombination()))) {
                setVideoFullScreen(false);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EpisodePlayer::updateMarkers()
{
    const QList<Brindle::PlayerMarker>& markers = m_controller.playerMarkers();
    m_header->setMarkers(markers);
    m_waveform->setMarkers(markers);
    m_transport->setMarkers(markers);
}

} // namespace Wavelore
