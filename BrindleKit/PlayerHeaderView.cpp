#include "BrindleKit/PlayerHeaderView.h"

#include "BrindleKit/SymbolLabel.h"
#include "Platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>

namespace Brindle {

namespace {
constexpr int kRowHeight = 30;
// Above and below a wrapped reason.
constexpr int kLineInset = 6;
} // namespace

PlayerHeaderView::PlayerHeaderView(MediaPlayer* player, QList<PlayerMarker> markers, QList<PlayerRange> ranges,
                                   std::optional<BoolBinding> videoVisible, QWidget* parent)
    : QWidget(parent), m_player(player), m_markers(std::move(markers)), m_ranges(std::move(ranges)),
      m_videoVisible(std::move(videoVisible)), m_placeholder(new QLabel(this)), m_marker(new SymbolLabel(this)),
      m_range(new SymbolLabel(this)), m_videoButton(new QToolButton(this))
{
    setFixedHeight(kRowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(row->contentsMargins().left(), 0, row->contentsMargins().right(), 0);
    // The row as a whole is not aligned: it would be placed by the height a wrapping line needs at
    // a width the row has not given it yet, pushing the line's foot out of the row. The box
    // centres each item in the row's height instead.

    QFont bold = m_placeholder->font();
    bold.setBold(true);
    m_placeholder->setFont(bold);
    QPalette secondary = m_placeholder->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_placeholder->setPalette(secondary);
    m_placeholder->setWordWrap(true);
    m_placeholder->setTextFormat(Qt::PlainText);

    m_videoButton->setAutoRaise(true);
    m_videoButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_videoButton, &QToolButton::clicked, this, [this] {
        if (m_videoVisible) {
            m_videoVisible->set(!m_videoVisible->get());
            refresh();
        }
    });

    row->addWidget(m_placeholder, 1);
    row->addWidget(m_marker);
    row->addWidget(m_range);
    m_spacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    row->addSpacerItem(m_spacer);
    row->addWidget(m_videoButton);

    if (player) {
        for (const auto signal : {&MediaPlayer::currentTimeChanged, &MediaPlayer::durationChanged,
                                  &MediaPlayer::hasVideoChanged, &MediaPlayer::errorMessageChanged}) {
            connect(player, signal, this, &PlayerHeaderView::refresh);
        }
    }
    refresh();
}

void PlayerHeaderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only a new width can change how many lines the reason takes; the height this sets must not
    // come back here.
    if (event->size().width() != event->oldSize().width()) {
        fitHeight();
    }
}

void PlayerHeaderView::fitHeight()
{
    // One row high, and higher while a reason why the file cannot be played needs more lines.
    int height = kRowHeight;
    // Until the header is shown it has no width of its own to wrap at; measuring the default
    // width would make it several rows high and leave its line drawn below its row.
    if (!m_placeholder->isHidden() && layout() && isVisible()) {
        const QMargins margins = layout()->contentsMargins();
        int width = contentsRect().width() - margins.left() - margins.right();
        if (!m_videoButton->isHidden()) {
            width -= m_videoButton->sizeHint().width() + layout()->spacing();
        }
        const int lines = m_placeholder->heightForWidth(qMax(1, width));
        height = qMax(height, lines + 2 * kLineInset);
    }
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
    }
}

void PlayerHeaderView::setMarkers(QList<PlayerMarker> markers)
{
    m_markers = std::move(markers);
    refresh();
}

void PlayerHeaderView::setRanges(QList<PlayerRange> ranges)
{
    m_ranges = std::move(ranges);
    refresh();
}

void PlayerHeaderView::refresh()
{
    const auto marker = m_player ? m_player->currentMarker(m_markers) : std::nullopt;
    const auto range = m_player ? m_player->currentRange(m_ranges) : std::nullopt;

    const bool neither = !marker && !range;
    // A file that could not be played says why in place of the placeholder.
    const QString error = m_player ? m_player->errorMessage() : QString();
    m_placeholder->setText(error.isEmpty() ? QStringLiteral("No current chapter or segment.") : error);
    // The reason wraps over as many lines as it needs; the tooltip holds it too.
    m_placeholder->setToolTip(error);
    m_placeholder->setVisible(neither);
    // The placeholder takes the row's width, so a long reason wraps instead of running out of
    // the pane; the chapter and segment labels keep to the left.
    // Only when that changes: the header refreshes on every tick of playback, and a new layout
    // there would lay the whole pane out again each time.
    const QSizePolicy::Policy spread = neither ? QSizePolicy::Fixed : QSizePolicy::Expanding;
    if (m_spacer->sizePolicy().horizontalPolicy() != spread) {
        m_spacer->changeSize(0, 0, spread, QSizePolicy::Minimum);
        if (layout()) {
            layout()->invalidate();
        }
    }

    if (marker) {
        m_marker->set(marker->title, QStringLiteral("bookmark.fill"), marker->color);
    }
    m_marker->setVisible(marker.has_value());
    if (range) {
        m_range->set(range->title(), QStringLiteral("rectangle.dashed"), range->color());
    }
    m_range->setVisible(range.has_value());

    const bool showButton = m_videoVisible && m_player && m_player->hasVideo();
    if (showButton) {
        const bool visible = m_videoVisible->get();
        m_videoSymbol = visible ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill");
        m_videoButton->setText(visible ? QStringLiteral("Hide video") : QStringLiteral("Show video"));
        m_videoButton->setIcon(Platform::symbolIcon(m_videoSymbol));
    }
    m_videoButton->setVisible(showButton);
    fitHeight();
}

} // namespace Brindle
