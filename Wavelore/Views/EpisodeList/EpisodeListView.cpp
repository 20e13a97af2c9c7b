#include "Wavelore/Views/EpisodeList/EpisodeListView.h"

#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/Shared/EpisodeSelection.h"
#include "Wavelore/Views/Shared/CurrentRowKeeper.h"
#include "Wavelore/Views/Shared/GreyedRetry.h"
#include "Wavelore/Views/Shared/Placeholder.h"
#include "Wavelore/Views/Shared/RowDelegate.h"
#include "Wavelore/Views/Shared/SpinnerTicker.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QStackedLayout>

#include <algorithm>
#include <utility>

namespace Wavelore {

EpisodeListView::EpisodeListView(AppController& controller, ChangeCoalescer& changes, ConfirmPrompt confirm,
                                 LibraryOperations operations, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_confirm(std::move(confirm))
    , m_operations(std::move(operations))
    , m_model(new EpisodeListModel(controller, changes, this))
    , m_list(new QListView(this))
    , m_placeholder(makePlaceholder(QStringLiteral("tray"), tr("No Episodes"),
                                    tr("Paste a YouTube link above or import local files."), this))
{
    auto* stack = new QStackedLayout(this);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(m_placeholder);
    stack->addWidget(m_list);

    m_list->setModel(m_model);
    // Pending downloads share the list: their progress, stand-in title and failure.
    RowDelegate::Roles roles = EpisodeListModel::episodeRowRoles();
    roles.progress = EpisodeListModel::ProgressRole;
    roles.redacted = EpisodeListModel::RedactedRole;
    roles.failed = EpisodeListModel::FailedRole;
    roles.busy = EpisodeListModel::BusyRole;
    // Episode titles are long; they may take two lines before they are cut.
    m_list->setItemDelegate(new RowDelegate(roles, 80, 58, m_list, 2));
    new SpinnerTicker(*m_list, EpisodeListModel::BusyRole);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setDragEnabled(true);
    m_list->setDragDropMode(QAbstractItemView::DragOnly);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &EpisodeListView::showMenu);

    auto* remove = new QAction(tr("Delete"), this);
    remove->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(remove, &QAction::triggered, this, &EpisodeListView::deleteSelection);
    m_list->addAction(remove);

    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &EpisodeListView::pushSelectionToController);
    connect(&controller, &AppController::selectedEpisodeIDsChanged, this,
            &EpisodeListView::syncSelectionFromController);
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        syncSelectionFromController();
        refreshPlaceholder();
    });
    // A job that comes or goes (a retried row's new attempt) rebuilds the rows: the keyboard goes on
    // from the row the person was on. Made after the selection follows the controller on a reset.
    m_currentRow = new CurrentRowKeeper(*m_list, EpisodeListModel::IDRole, EpisodeListModel::SameWorkRole);
    refreshPlaceholder();
}

void EpisodeListView::setFeedID(const std::optional<QUuid>& feedID)
{
    // A person moving from one feed to another sees the new feed's shown episode highlighted.
    const bool switched = m_model->feedID() && feedID != m_model->feedID();
    if (feedID != m_model->feedID()) {
        m_currentRow->forget();
    }
    m_model->setFeedID(feedID);
    refreshPlaceholder();
    if (switched) {
        highlightShownEpisode();
    }
}

bool EpisodeListView::showsPlaceholder() const { return m_placeholder->isVisibleTo(this); }

void EpisodeListView::refreshPlaceholder()
{
    m_placeholder->setVisible(m_model->isEmpty());
    m_list->setVisible(true);
}

void EpisodeListView::pushSelectionToController()
{
    if (m_syncing) {
        return;
    }
    m_controller.setSelectedEpisodeIDs(EpisodeSelection::selectedIDs(*m_list->selectionModel(), *m_model));
}

void EpisodeListView::syncSelectionFromController()
{
    m_syncing = true;
    EpisodeSelection::select(*m_list->selectionModel(), *m_model, m_controller.selectedEpisodeIDs());
    m_syncing = false;
    // When the highlighted episodes leave the feed (deleted or moved), the highlight moves to
    // the episode the pane shows instead. A person's own choice (deselecting, or selecting an
    // episode elsewhere, such as a search result) is left as it is.
    const QList<QUuid> highlighted = m_model->listedEpisodeIDs(m_controller.selectedEpisodeIDs());
    const QList<QUuid> before = std::exchange(m_highlighted, highlighted);
    if (!before.isEmpty() && highlighted.isEmpty() &&
        std::none_of(before.begin(), before.end(), [this](const QUuid& id) { return listsEpisode(id); })) {
        highlightShownEpisode();
    }
}

bool EpisodeListView::listsEpisode(const QUuid& id) const
{
    const Episode* episode = m_controller.context().object<Episode>(id);
    return episode && !episode->isDeleted() && episode->feed() && episode->feed()->id() == m_model->feedID();
}

void EpisodeListView::highlightShownEpisode()
{
    // With none of this feed's episodes selected the pane shows the feed's newest one; the list
    // selects it too, so the pane, the highlighted row and every delete name the same episode.
    if (!m_model->listedEpisodeIDs(m_controller.selectedEpisodeIDs()).isEmpty()) {
        return;
    }
    const Episode* shown = m_controller.selectedEpisode(m_controller.feedsInDisplayOrder());
    if (shown && m_model->rowOfEpisode(shown->id()) >= 0) {
        m_controller.setSelectedEpisodeIDs({shown->id()});
    }
}

bool EpisodeListView::deleteSelection()
{
    // The selection is held as ids, so rows that moved meanwhile cannot stand in for others.
    return deleteEpisodes(m_model->listedEpisodeIDs(m_controller.selectedEpisodeIDs()));
}

bool EpisodeListView::deleteEpisodes(const QList<QUuid>& ids)
{
    if (!m_operations.deleteEpisodes || ids.isEmpty()) {
        return false;
    }
    std::vector<Episode*> episodes = m_controller.episodesWithIDs(ids);
    if (episodes.empty()) {
        return false;
    }
    const QString title = episodes.size() == 1 ? tr("Delete %1?").arg(episodes.front()->title())
                                               : tr("Delete %1 episodes?").arg(episodes.size());
    if (!m_confirm(window(), title, tr("This deletes the episodes and their downloaded files. This can't be undone."),
                   tr("Delete"))) {
        return false;
    }
    // Look them up again: one may have been deleted while the question was up.
    episodes = m_controller.episodesWithIDs(ids);
    if (episodes.empty()) {
        return false;
    }
    m_operations.deleteEpisodes(episodes);
    return true;
}

QList<QUuid> EpisodeListView::menuEpisodeIDs(int row) const
{
    const std::optional<QUuid> clicked = m_model->episodeIDAt(row);
    if (!clicked) {
        return {};
    }
    const QSet<QUuid>& selected = m_controller.selectedEpisodeIDs();
    if (selected.contains(*clicked)) {
        return m_model->listedEpisodeIDs(selected);
    }
    return {*clicked};
}

std::vector<EpisodeMenuItem> EpisodeListView::menuItems(int row) const
{
    const QList<QUuid> ids = menuEpisodeIDs(row);
    const PodcastFeed* feed =
        m_model->feedID() ? m_controller.context().object<PodcastFeed>(*m_model->feedID()) : nullptr;
    if (ids.isEmpty() || !feed) {
        return {};
    }
    QPointer<EpisodeListView> self(const_cast<EpisodeListView*>(this));
    const EpisodeRowMenu menu(m_controller, m_operations, [self](const QList<QUuid>& chosen) {
        if (self) {
            self->deleteEpisodes(chosen);
        }
    });
    return menu.items(m_controller.episodesWithIDs(ids), *feed);
}

void EpisodeListView::showMenu(const QPoint& position)
{
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid()) {
        return;
    }
    QMenu menu(this);
    if (index.data(EpisodeListModel::KindRole).toInt() == int(EpisodeListModel::RowKind::pending)) {
        const bool failed = index.data(EpisodeListModel::FailedRole).toBool();
        const QUuid jobID = index.data(EpisodeListModel::IDRole).toUuid();
        // Found again by id when chosen: the rows may have changed while the menu was open.
        const auto onJobRow = [this, jobID](void (EpisodeListModel::*act)(int)) {
            return [this, jobID, act] {
                for (int row = 0; row < m_model->pendingCount(); ++row) {
                    if (m_model->index(row).data(EpisodeListModel::IDRole).toUuid() == jobID) {
                        (m_model->*act)(row);
                        return;
                    }
                }
            };
        };
        if (failed) {
            if (m_model->canRetryPendingRow(index.row())) {
                menu.addAction(tr("Retry"), this, onJobRow(&EpisodeListModel::retryPendingRow));
            }
            menu.addAction(tr("Dismiss"), this, onJobRow(&EpisodeListModel::removePendingRow));
        } else {
            // The new attempt of a retried row may sit where the failed row was: its Cancel never
            // stands where Retry stood, so a right-click ▸ Retry made twice does not end the
            // attempt the first one started.
            addGreyedRetry(menu);
            menu.addAction(tr("Cancel"), this, onJobRow(&EpisodeListModel::removePendingRow));
        }
    } else {
        EpisodeRowMenu::fill(menu, menuItems(index.row()));
    }
    menu.exec(m_list->viewport()->mapToGlobal(position));
}

QStringList EpisodeListView::linesAsDrawn(int row) const
{
    const auto* delegate = qobject_cast<RowDelegate*>(m_list->itemDelegate());
    return delegate ? delegate->linesAsDrawn(row) : QStringList();
}

} // namespace Wavelore
