#pragma once

#include "Wavelore/Views/EpisodeList/EpisodeRowMenu.h"
#include "Wavelore/Views/Shared/Confirmation.h"
#include "Wavelore/Views/Shared/LibraryOperations.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QListView;

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class CurrentRowKeeper;
class EpisodeListModel;

// One feed's pending downloads and episodes. The selection is the controller's episode
// selection; Delete asks first and deletes the selected episodes by id; a pending row's menu
// cancels its download (or dismisses a failed one); episode rows drag out as their ids.
class EpisodeListView : public QWidget {
    Q_OBJECT
public:
    EpisodeListView(AppController& controller, ChangeCoalescer& changes, ConfirmPrompt confirm,
                    LibraryOperations operations, QWidget* parent = nullptr);

    void setFeedID(const std::optional<QUuid>& feedID);
    EpisodeListModel& model() const { return *m_model; }
    QListView& list() const { return *m_list; }
    // The texts the row's last paint drew, line by line.
    QStringList linesAsDrawn(int row) const;
    bool showsPlaceholder() const;

    // Asks, then deletes the selected episodes of this list; false when nothing was deleted.
    bool deleteSelection();
    // Asks, then deletes the episodes with these ids; false when nothing was deleted.
    bool deleteEpisodes(const QList<QUuid>& ids);

    // The context menu of the row: it applies to the whole selection when the row is part of
    // it, else to the row alone. Empty for a pending row.
    QList<QUuid> menuEpisodeIDs(int row) const;
    std::vector<EpisodeMenuItem> menuItems(int row) const;

private:
    void showMenu(const QPoint& position);
    void syncSelectionFromController();
    void pushSelectionToController();
    void highlightShownEpisode();
    // Whether the episode still belongs to the listed feed.
    bool listsEpisode(const QUuid& id) const;
    void refreshPlaceholder();

    AppController& m_controller;
    ConfirmPrompt m_confirm;
    LibraryOperations m_operations;
    EpisodeListModel* m_model;
    QListView* m_list;
    CurrentRowKeeper* m_currentRow = nullptr;
    QWidget* m_placeholder;
    bool m_syncing = false;
    // The episodes of the controller's selection the list highlighted when last synced.
    QList<QUuid> m_highlighted;
};

} // namespace Wavelore
