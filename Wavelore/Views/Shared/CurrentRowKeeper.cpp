#include "Wavelore/Views/Shared/CurrentRowKeeper.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <algorithm>
#include <utility>

namespace Wavelore {

namespace {

// The row whose value under the role is `value`, the last one when several are; -1 for none.
int lastRowWith(const QAbstractItemModel& model, int role, const QVariant& value)
{
    if (!value.isValid() || value.toString().isEmpty()) {
        return -1;
    }
    for (int row = model.rowCount() - 1; row >= 0; --row) {
        if (model.index(row, 0).data(role) == value) {
            return row;
        }
    }
    return -1;
}

// The row that stands at `row` now, or the nearest one before it; -1 when none is a row with an
// id (headers have none).
int namedRowNear(const QAbstractItemModel& model, int row, int idRole)
{
    for (int at = std::min(row, model.rowCount() - 1); at >= 0; --at) {
        if (model.index(at, 0).data(idRole).isValid()) {
            return at;
        }
    }
    return -1;
}

} // namespace

CurrentRowKeeper::CurrentRowKeeper(QAbstractItemView& view, int idRole, int sameWorkRole)
    : QObject(&view)
    , m_view(view)
    , m_idRole(idRole)
    , m_sameWorkRole(sameWorkRole)
{
    QAbstractItemModel* model = view.model();
    // The current row as the person left it: a reset may clear it before the model says it resets.
    connect(view.selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid()) {
            // A row chosen among the new rows: what was forgotten stays forgotten.
            m_forget = false;
            remember();
        }
    });
    connect(view.selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_view.currentIndex().isValid()) {
            remember();
        }
    });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (m_view.currentIndex().isValid()) {
            remember();
        }
    });
    connect(model, &QAbstractItemModel::modelReset, this, &CurrentRowKeeper::restore);
}

void CurrentRowKeeper::remember()
{
    const QModelIndex current = m_view.currentIndex();
    m_had = true;
    m_row = current.row();
    m_id = current.data(m_idRole);
    m_sameWork = current.data(m_sameWorkRole);
    m_selected = m_view.selectionModel()->isSelected(current);
}

void CurrentRowKeeper::restore()
{
    if (std::exchange(m_forget, false)) {
        m_had = false;
    }
    if (!m_had || m_view.currentIndex().isValid()) {
        return;
    }
    const QAbstractItemModel& model = *m_view.model();
    int row = lastRowWith(model, m_idRole, m_id);
    if (row < 0) {
        row = lastRowWith(model, m_sameWorkRole, m_sameWork);
    }
    // Only the same row, or the one doing its work, takes its selection too: what else is selected
    // is the list's own business.
    const bool same = row >= 0;
    if (!same) {
        row = namedRowNear(model, m_row, m_idRole);
    }
    if (row < 0) {
        m_had = false;
        return;
    }
    m_view.selectionModel()->setCurrentIndex(model.index(row, 0), same && m_selected ? QItemSelectionModel::Select
                                                                                       : QItemSelectionModel::NoUpdate);
}

} // namespace Wavelore
