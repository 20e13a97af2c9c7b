/*
 * Keeps a copy of the updated chapters as table rows and brings it up to date when the AppModel
 * signals a change. The signals only start a timer; synchronize then compares the fresh list with
 * m_rows and emits either a reset or changes to single rows. The view reads only the copy, so rows
 * never change without a signal.
 */
#include "SnipwiseKit/Views/UpdatedChapterListModel.h"

#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/Views/AppModel.h"

#include <algorithm>

namespace Snipwise {

UpdatedChapterListModel::UpdatedChapterListModel(AppModel* model, QObject* parent)
    : QAbstractTableModel(parent), m_model(model)
{
    m_pending.setSingleShot(true);
    // A zero interval fires once control returns to the event loop, so several signals in one turn
    // cost one synchronize.
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, &UpdatedChapterListModel::synchronize);
    if (model) {
        m_rows = model->updatedChapters();
        for (auto signal : {&AppModel::chaptersChanged, &AppModel::segmentsChanged, &AppModel::mediaDurationChanged}) {
            connect(model, signal, this, &UpdatedChapterListModel::scheduleSynchronize);
        }
    }
}

void UpdatedChapterListModel::scheduleSynchronize()
{
    if (!m_pending.isActive()) {
        m_pending.start();
    }
}

void UpdatedChapterListModel::synchronize()
{
    // A direct call does the pending work too, so the timer need not fire again.
    m_pending.stop();
    if (!m_model) {
        return;
    }
    QList<SnipwiseChapter> current = m_model->updatedChapters();
    // The four-iterator form also compares lengths. Ids 1, 2, 3 against 1, 3 give a reset; equal
    // ids in equal order guarantee that the row loop below stays within both lists.
    const bool sameRows = std::equal(current.cbegin(), current.cend(), m_rows.cbegin(), m_rows.cend(),
                                     [](const SnipwiseChapter& a, const SnipwiseChapter& b) { return a.id == b.id; });
    if (!sameRows) {
        beginResetModel();
        m_rows = std::move(current);
        endResetModel();
        return;
    }
    for (int row = 0; row < m_rows.size(); ++row) {
        if (!(m_rows[row] == current[row])) {
            m_rows[row] = current[row];
            Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
        }
    }
}

int UpdatedChapterListModel::rowCount(const QModelIndex& parent) const
{
    // A table has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int UpdatedChapterListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UpdatedChapterListModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid indexes and those out of range before m_rows is accessed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const SnipwiseChapter& chapter = m_rows[index.row()];
    if (role == Qt::DisplayRole) {
        return index.column() == NameColumn ? chapter.name : ChapterParser::formatSeconds(chapter.start);
    }
    if (role == Qt::TextAlignmentRole) {
        return int(index.column() == StartColumn ? Qt::AlignRight | Qt::AlignVCenter
                                                 : Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags UpdatedChapterListModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace Snipwise
