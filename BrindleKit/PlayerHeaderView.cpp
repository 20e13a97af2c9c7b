#include "BrindleKit/PlayerHeaderView.h"

#include "BrindleKit/SymbolLabel.h"
#include "Platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace Brindle {

PlayerHeaderView::PlayerHeaderView(MediaPlayer* player, QList<PlayerMarker> markers, QList<PlayerRange> ranges,
                                   std::optional<BoolBinding> videoVisible, QWidget* parent)
    : QWidget(parent), m_player(player), m_markers(std::move(markers)), m_ranges(std::move(ranges)),
      m_videoVisible(std::move(videoVisible)), m_placeholder(new QLabel(this)), m_marker(new SymbolLabel(this)),
      m_range(new SymbolLabel(this)), m_videoButton(new QToolButton(this))
{
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(row->contentsMargins().left(), 0, row->contentsMargins().right(), 0);
    row->setAlignment(Qt::AlignVCenter);

    QFont bold = m_placeholder->font();
    bold.setBold(true);
    m_placeholder->setFont(bold);
    QPalette secondary = m_placeholder->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_placeholder->setPalette(secondary);

    m_videoButton->setAutoRaise(true);
    m_videoButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_videoButton, &QToolButton::clicked, this, [this] {
        if (m_videoVisible) {
            m_videoVisible->set(!m_videoVisible->get());
            refresh();
        }
    });

    row->addWidget(m_placeholder);
    row->addWidget(m_marker);
    row->addWidget(m_range);
    row->addStretch(1);
    row->addWidget(m_videoButton);

    if (player) {
        for (const auto signal : {&MediaPlayer::currentTimeChanged, &MediaPlayer::durationChanged,
                                  &MediaPlayer::hasVideoChanged, &MediaPlayer::errorMessageChanged}) {
            connect(player, signal, this, &PlayerHeaderView::refresh);
        }
    }
    refresh();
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
    // The line is one row high and a reason can be longer than the pane is wide.
    m_placeholder->setToolTip(error);
    m_placeholder->setVisible(neither);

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
}

} // namespace Brindle
