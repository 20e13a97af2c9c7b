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

// Selects exactly the rows of those of the episodes the model lists (the first row of each). One
// pass over the rows, neighbouring rows taken as one range: selecting thousands of episodes costs
// what the list's length does, never its square.
template <class Model>
void select(QItemSelectionModel& selection, const Model& model, const QSet<QUuid>& ids)
{
    QItemSelection rows;
    QSet<QUuid> found;
    const int count = ids.isEmpty() ? 0 : model.rowCount();
    int runStart = -1;
    for (int row = 0; row <= count; ++row) {
        bool chosen = false;
        if (row < count) {
            const std::optional<QUuid> id = model.episodeIDAt(row);
            chosen = id && ids.contains(*id) && !found.contains(*id);
            if (chosen) {
                found.insert(*id);
            }
        }
        if (chosen && runStart < 0) {
            runStart = row;
        } else if (!chosen && runStart >= 0) {
            rows.select(model.index(runStart), model.index(row - 1));
            runStart = -1;
        }
    }
    selection.select(rows, QItemSelectionModel::ClearAndSelect);
}

} // namespace Wavelore::EpisodeSelection
