#pragma once

#include <QListView>

class QMimeData;

namespace Wavelore {

// The sidebar's list of feeds. Feed rows dragged within it land between rows, which reorders
// the feeds; episodes dragged onto a row (from the episode list or from another program, as
// their ids in text) land on that row and move into its feed, the row lit while they hover.
class FeedListView : public QListView {
    Q_OBJECT
public:
    explicit FeedListView(QWidget* parent = nullptr);

    // The row an episode drag hovers over; -1 while none does.
    int dropTargetRow() const { return m_dropTargetRow; }

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Text that is not this list's own rows: episode ids, for a feed row.
    static bool carriesEpisodes(const QMimeData* data);
    // The row under the drag when it may take the drag's episodes; invalid otherwise.
    QModelIndex episodeTarget(const QDropEvent& event) const;
    void followEpisodeDrag(QDragMoveEvent& event);
    void setDropTargetRow(int row);

    int m_dropTargetRow = -1;
};

} // namespace Wavelore
