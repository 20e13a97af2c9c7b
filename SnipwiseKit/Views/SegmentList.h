#pragma once

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QStackedWidget;

namespace Brindle {
class SymbolLabel;
}

namespace Snipwise {

class AppModel;
class SegmentListModel;

// The totals above the segment list: the status line when there is one, else the number of cuts
// and the time they remove; Enable All and Disable All; the time left once the duration is known.
// It asks for the same width whatever it shows, so that nothing a load or a save says makes the
// window wider; a long status wraps, and beyond a few lines it scrolls.
class SegmentListToolbar : public QWidget {
    Q_OBJECT
public:
    explicit SegmentListToolbar(AppModel* model, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    QLabel* statusLabel() const { return m_status; }
    // Holds the status label; scrolls when the status has more lines than it shows.
    QScrollArea* statusArea() const { return m_statusArea; }
    Brindle::SymbolLabel* cutsLabel() const { return m_cuts; }
    Brindle::SymbolLabel* removedLabel() const { return m_removed; }
    Brindle::SymbolLabel* remainingLabel() const { return m_remaining; }
    QPushButton* enableAllButton() const { return m_enableAll; }
    QPushButton* disableAllButton() const { return m_disableAll; }

private:
    void refresh();
    // The width the row takes with its widest totals: many cuts, hours removed and remaining.
    int widestTotalsWidth() const;

    QPointer<AppModel> m_model;
    QHBoxLayout* m_row;
    QSpacerItem* m_space;
    QScrollArea* m_statusArea;
    QLabel* m_status;
    Brindle::SymbolLabel* m_cuts;
    Brindle::SymbolLabel* m_removed;
    Brindle::SymbolLabel* m_remaining;
    QPushButton* m_enableAll;
    QPushButton* m_disableAll;
};

// The toolbar, then one row per segment, or a "No Segments" panel while there are none.
class SegmentList : public QWidget {
    Q_OBJECT
public:
    explicit SegmentList(AppModel* model, QWidget* parent = nullptr);

    SegmentListToolbar* toolbar() const { return m_toolbar; }
    QListView* listView() const { return m_list; }
    SegmentListModel* listModel() const { return m_listModel; }
    // True while the empty-state panel is shown in place of the rows.
    bool showsEmptyState() const;

private:
    void refresh();

    QPointer<AppModel> m_model;
    SegmentListToolbar* m_toolbar;
    SegmentListModel* m_listModel;
    QStackedWidget* m_stack;
    QWidget* m_emptyState;
    QListView* m_list;
};

} // namespace Snipwise
