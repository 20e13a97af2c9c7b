/*
 * Builds the feed column and keeps its current row and the controller's selected feed in step in
 * both directions. A row the user picks goes to the controller by id; a change of the controller's
 * selection comes back through syncSelectionFromController, which marks the row with the selection
 * model's signals blocked so that the two can't loop. A model reset refreshes the texts and marks
 * the row again. The row menu and the delete question keep a feed's id, not its pointer, while
 * they are open, and look the feed up again before acting on it.
 */
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include "Platform/Symbols.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Views/Shared/RowDelegate.h"
#include "Wavelore/Views/Sidebar/ChapterUsageCard.h"
#include "Wavelore/Views/Sidebar/FeedListModel.h"
#include "Wavelore/Views/Sidebar/FeedListView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace Wavelore {

Sidebar::Sidebar(AppController& controller, ChangeCoalescer& changes, ConfirmPrompt confirm,
                 LibraryOperations operations, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_confirm(std::move(confirm))
    , m_operations(std::move(operations))
    , m_model(new FeedListModel(controller, changes, this))
    , m_list(new FeedListView(this))
    , m_header(new QLabel(this))
    , m_empty(new QLabel(tr("No feeds"), this))
    , m_usage(new ChapterUsageCard(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(10, 8, 6, 4);
    auto* title = new QLabel(tr("Wavelore"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Scaled from the inherited size, so a 10 point font gives a 12 point title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    top->addWidget(title);
    top->addStretch();
    auto* newFeed = new QToolButton(this);
    newFeed->setObjectName(QStringLiteral("newFeedButton"));
    newFeed->setText(tr("New Feed"));
    newFeed->setToolTip(tr("New Feed"));
    newFeed->setIcon(Platform::symbolIcon(QStringLiteral("plus")));
    newFeed->setAutoRaise(true);
    connect(newFeed, &QToolButton::clicked, this, [this] { m_controller.setShowingNewFeed(true); });
    top->addWidget(newFeed);
    layout->addLayout(top);

    m_header->setContentsMargins(10, 4, 10, 4);
    // A disabled label is drawn in the palette's dimmed text colour; being a plain label, it loses
    // no input.
    m_header->setEnabled(false);
    layout->addWidget(m_header);
    m_empty->setContentsMargins(10, 4, 10, 4);
    m_empty->setEnabled(false);
    layout->addWidget(m_empty);

    // Set before anything below asks for selectionModel(): setModel gives the view a new selection
    // model, and a connection made to an earlier one would hear nothing.
    m_list->setModel(m_model);
    RowDelegate::Roles roles;
    roles.status = FeedListModel::SubtitleRole;
    roles.artworkPath = FeedListModel::ArtworkPathRole;
    roles.placeholder = FeedListModel::SymbolRole;
    m_list->setItemDelegate(new RowDelegate(roles, 38, 50, m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Not InternalMove: episodes dragged from the episode list are dropped on feed rows too.
    m_list->setDragDropMode(QAbstractItemView::DragDrop);
    // In DragDrop mode the view prefers a copy when the model offers one; the default action makes
    // a plain drag a move.
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setDropIndicatorShown(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &Sidebar::showMenu);
    // The only stretch in the column, so the list takes the spare height and the usage card stays
    // at the foot.
    layout->addWidget(m_list, 1);
    layout->addWidget(m_usage);

    // An invalid current index has row -1; the controller is told only when the row yields a feed,
    // so losing the current row leaves its selection alone.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (PodcastFeed* feed = m_model->feedAt(current.row())) {
                    m_controller.setSelectedFeedID(feed->id());
                }
            });
    connect(&controller, &AppController::selectedFeedIDChanged, this, &Sidebar::syncSelectionFromController);
    // A reset also clears the view's selection model. This connection is made after setModel, so
    // it runs after that clearing and the mark it sets survives.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        refreshTexts();
        syncSelectionFromController();
    });
    refreshTexts();
    syncSelectionFromController();
}

void Sidebar::refreshTexts()
{
    m_header->setText(m_model->sectionTitle());
    m_empty->setVisible(m_model->rowCount() == 0);
}

void Sidebar::selectRow(int row)
{
    const QModelIndex index = m_model->index(row);
    if (m_list->currentIndex() != index) {
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
}

void Sidebar::syncSelectionFromController()
{
    // The controller's selection names the row; with none (or a deleted feed) the first row
    // is what the window shows, so that row is marked.
    PodcastFeed* shown = m_controller.selectedFeed(m_model->feeds());
    // Without the block, setting the row would fire currentRowChanged and write the selection back
    // to the controller that is just being read.
    const QSignalBlocker block(m_list->selectionModel());
    if (!shown) {
        m_list->selectionModel()->clear();
        return;
    }
    const QModelIndex index = m_model->index(m_model->rowOf(shown->id()));
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    // The view repaints rows on the selection model's signals, which are blocked here, so the
    // repaint is asked for by hand.
    m_list->viewport()->update();
}

QString Sidebar::deleteTitle(const QString& feedTitle) { return tr("Delete %1?").arg(feedTitle); }

void Sidebar::requestDelete(PodcastFeed* feed)
{
    // The menu passes the result of its lookup straight in, so null is an ordinary argument here.
    if (!feed || feed->isDeleted()) {
        return;
    }
    // Read before the question opens, because the pointer may no longer be valid once it closes.
    const QUuid id = feed->id();
    const bool confirmed =
        m_confirm(window(), deleteTitle(feed->title()),
                  tr("This deletes the feed and all of its episodes and downloaded files. This can't be undone."),
                  tr("Delete"));
    // The feed may have gone while the question was up.
    PodcastFeed* still = m_controller.context().object<PodcastFeed>(id);
    if (confirmed && still && !still->isDeleted()) {
        m_controller.deleteFeed(still);
    }
}

void Sidebar::showMenu(const QPoint& position)
{
    // A click below the last row gives an invalid index, hence row -1 and no menu.
    PodcastFeed* feed = m_model->feedAt(m_list->indexAt(position).row());
    if (!feed) {
        return;
    }
    const QUuid id = feed->id();
    // Runs when an action is triggered, not when the menu is built, and gives null for a feed
    // deleted in between.
    auto lookUp = [this, id] {
        PodcastFeed* found = m_controller.context().object<PodcastFeed>(id);
        return found && !found->isDeleted() ? found : nullptr;
    };
    QMenu menu(this);
    menu.addAction(tr("Edit Feed…"), this, [this, lookUp] {
        if (PodcastFeed* found = lookUp()) {
            m_controller.setEditingFeed(found);
        }
    });
    menu.addAction(tr("Copy Podcast Link"), this, [this, lookUp] {
        if (PodcastFeed* found = lookUp()) {
            m_controller.openFeedURL(found, PreferredPodcastApp::other, false);
        }
    });
    QAction* reveal = menu.addAction(tr("Show in Files"), this, [this, lookUp] {
        if (PodcastFeed* found = lookUp(); found && m_operations.revealFeed) {
            m_operations.revealFeed(*found);
        }
    });
    // Without a reveal operation the item stays in the menu, greyed out.
    reveal->setEnabled(bool(m_operations.revealFeed));
    menu.addSeparator();
    menu.addAction(tr("Delete Feed"), this, [this, lookUp] { requestDelete(lookUp()); });
    // exec returns only once the menu has closed, so a menu on the stack outlives its use.
    menu.exec(m_list->viewport()->mapToGlobal(position));
}

} // namespace Wavelore
