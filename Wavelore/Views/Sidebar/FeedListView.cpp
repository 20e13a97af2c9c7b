#include "Wavelore/Views/Sidebar/FeedListView.h"

#include "Wavelore/Views/Sidebar/FeedListModel.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>

namespace Wavelore {

FeedListView::FeedListView(QWidget* parent) : QListView(parent) {}

void FeedListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // A list view may leave changed rows to a layout pass of its own on a later turn, a frame
    // after the header and the episode list have drawn the same change; the rows' counts are
    // drawn in that same frame.
    viewport()->update();
}

bool FeedListView::carriesEpisodes(const QMimeData* data)
{
    return data && data->hasText() && !FeedListModel::holdsFeedRows(*data);
}

QModelIndex FeedListView::episodeTarget(const QDropEvent& event) const
{
    // The view's own placing would turn a row that takes no rows into the gap beside it; an
    // episode goes into the feed of the row it is over, wherever on the row.
    const QModelIndex index = indexAt(event.position().toPoint());
    if (!index.isValid() || !model() ||
        !model()->canDropMimeData(event.mimeData(), event.dropAction(), -1, 0, index)) {
        return {};
    }
    return index;
}

void FeedListView::followEpisodeDrag(QDragMoveEvent& event)
{
    const QModelIndex target = episodeTarget(event);
    setDropTargetRow(target.isValid() ? target.row() : -1);
    if (target.isValid()) {
        event.acceptProposedAction();
    } else {
        event.ignore();
    }
    // Near an edge the list scrolls, so a feed out of sight can be reached.
    const int margin = autoScrollMargin();
    if (hasAutoScroll() &&
        !viewport()->rect().adjusted(margin, margin, -margin, -margin).contains(event.position().toPoint())) {
        startAutoScroll();
    }
}

void FeedListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!carriesEpisodes(event->mimeData())) {
        QListView::dragEnterEvent(event);
        return;
    }
    setState(DraggingState);
    followEpisodeDrag(*event);
    // Entered anywhere in the list, the drag stays to find its row.
    event->accept();
}

void FeedListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!carriesEpisodes(event->mimeData())) {
        setDropTargetRow(-1);
        QListView::dragMoveEvent(event);
        return;
    }
    followEpisodeDrag(*event);
}

void FeedListView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTargetRow(-1);
    QListView::dragLeaveEvent(event);
}

void FeedListView::dropEvent(QDropEvent* event)
{
    if (!carriesEpisodes(event->mimeData())) {
        QListView::dropEvent(event);
        return;
    }
    setDropTargetRow(-1);
    stopAutoScroll();
    setState(NoState);
    const QModelIndex target = episodeTarget(*event);
    if (target.isValid() && model()->dropMimeData(event->mimeData(), event->dropAction(), -1, 0, target)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void FeedListView::setDropTargetRow(int row)
{
    if (row == m_dropTargetRow) {
        return;
    }
    for (const int changed : {m_dropTargetRow, row}) {
        if (changed >= 0 && model()) {
            viewport()->update(visualRect(model()->index(changed, 0)));
        }
    }
    m_dropTargetRow = row;
}

void FeedListView::paintEvent(QPaintEvent* event)
{
    if (m_dropTargetRow >= 0 && model()) {
        QPainter painter(viewport());
        QColor lit = palette().color(QPalette::Highlight);
        lit.setAlphaF(0.2);
        painter.fillRect(visualRect(model()->index(m_dropTargetRow, 0)), lit);
    }
    QListView::paintEvent(event);
}

} // namespace Wavelore
