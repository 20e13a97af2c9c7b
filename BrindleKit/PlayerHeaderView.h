#pragma once

#include "BrindleKit/MediaPlayer.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSpacerItem;
class QToolButton;

namespace Brindle {

class SymbolLabel;

// A bool that belongs to someone else: read and written through these two.
struct BoolBinding {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

// The line above the timeline: the current chapter and segment, and, when the caller lets
// it, a button that hides or shows the video.
class PlayerHeaderView : public QWidget {
    Q_OBJECT
public:
    PlayerHeaderView(MediaPlayer* player, QList<PlayerMarker> markers, QList<PlayerRange> ranges,
                     std::optional<BoolBinding> videoVisible = std::nullopt, QWidget* parent = nullptr);

    void setMarkers(QList<PlayerMarker> markers);
    void setRanges(QList<PlayerRange> ranges);

    QLabel* placeholderLabel() const { return m_placeholder; }
    SymbolLabel* markerLabel() const { return m_marker; }
    SymbolLabel* rangeLabel() const { return m_range; }
    QToolButton* videoButton() const { return m_videoButton; }
    // The symbol the video button shows.
    const QString& videoButtonSymbol() const { return m_videoSymbol; }

public Q_SLOTS:
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    QPointer<MediaPlayer> m_player;
    QList<PlayerMarker> m_markers;
    QList<PlayerRange> m_ranges;
    std::optional<BoolBinding> m_videoVisible;
    QLabel* m_placeholder;
    SymbolLabel* m_marker;
    SymbolLabel* m_range;
    QToolButton* m_videoButton;
    QSpacerItem* m_spacer = nullptr;
    QString m_videoSymbol;
};

} // namespace Brindle
