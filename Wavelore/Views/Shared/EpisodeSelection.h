#pragma once

#include <QItemSelectionModel>
#include <QSet>
#include <QUuid>

#include <optional>

namespace Wavelore::EpisodeSelection {

// Lists that show episodes by row mirror the controller's episode selection, both ways. Their
// models name the episode of a row (episodeIDAt, nothing for other rows) and the row of an
// episode (rowOfEpisode, -1 when not listed).

// The ids of the selected rows that are episodes.
template <class Model>
QSet<QUuid> selectedIDs(const QItemSelectionModel& selection, const Model& model)
{
    QSet<QUuid> ids;
    for (const QModelIndex& index : selection.selectedRows()) {
        if (const std::optional<QUuid> id = model.episodeIDAt(index.row())) {
            ids.insert(*id);
        }
    }
    return ids;
}

// Selects exactly the rows of those of the episodes the model lists.
template <class Model>
void select(QItemSelectionModel& selection, const Model& model, const QSet<QUuid>& ids)
{
    QItemSelection rows;
    for (const QUuid& id : ids) {
        const int row = model.rowOfEpisode(id);
        if (row >= 0) {
            rows.select(model.index(row), model.index(row));
        }
    }
    selection.select(rows, QItemSelectionModel::ClearAndSelect);
}

} // namespace Wavelore::EpisodeSelection
