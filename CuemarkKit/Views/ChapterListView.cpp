/*
 * Shows the chapters as an editable tree, or a note when there are none, and turns clicks, menus,
 * drops and the delete key into commands on ChapterListModel. The view changes no chapter itself:
 * a gesture is resolved from a position or row to a chapter id, and the list model then carries
 * out the command under that id. When the store changes, the binding's changed signal reaches
 * updateState, which picks the page to show. Work that finishes later, such as a file pick or a
 * drop, holds the id and a QPointer to the list model, so it does nothing once that model is gone.
 */
#include "CuemarkKit/Views/ChapterListView.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterListModel.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/EditorShortcuts.h"
#include "CuemarkKit/Views/FilePicker.h"

#include "Platform/Async/Detached.h"
#include "Platform/Widgets/ContentUnavailableView.h"

#include <QAction>
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace Cuemark {

namespace {

// Start and title are edited in text fields that say what goes in them.
class RowFieldDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class picks the editor from the type of the cell's edit value. The hint is added
    // when that turns out to be a line edit; another kind of editor passes through unchanged.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* field = qobject_cast<QLineEdit*>(editor)) {
            field->setPlaceholderText(index.column() == ChapterListModel::StartColumn ? QStringLiteral("00:00")
                                                                                      : QStringLiteral("Title"));
        }
        return editor;
    }

    // The view's icon size fits a chapter picture; the play symbol and the picture slot's
    // placeholder are symbols, drawn at symbol size in the middle of their cells.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The jump column counts as a symbol in every row, the picture column just while
        // SymbolRole gives a name, as it does for a chapter without its own picture.
        const bool symbol = index.column() == ChapterListModel::JumpColumn ||
                            (index.column() == ChapterListModel::PictureColumn &&
                             !index.data(ChapterListModel::SymbolRole).toString().isEmpty());
        const QIcon icon = symbol ? index.data(Qt::DecorationRole).value<QIcon>() : QIcon();
        // Text cells, real chapter pictures and symbols without an icon take the normal path,
        // where the view's icon size applies.
        if (icon.isNull()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The cell is drawn first without its decoration, so the style still supplies background,
        // selection and focus; the icon then goes on top. Painting in the other order would cover
        // it.
        QStyleOptionViewItem cell(option);
        initStyleOption(&cell, index);
        cell.icon = QIcon();
        cell.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);
        const QSize side(16, 16);
        // QRect::center() rounds down, hence the 1 taken off half the side. In a cell 90 wide
        // starting at x = 0 the center is 44, the icon starts at 44 - 7 = 37 and ends at 52,
        // leaving 37 pixels on both sides.
        const QRect place(option.rect.center() - QPoint(side.width() / 2 - 1, side.height() / 2 - 1), side);
        const bool selected = option.state & QStyle::State_Selected;
        icon.paint(painter, place, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
    }
};

// The rows take drops of pictures onto a row and the delete key.
class ChapterRowsView : public QTreeView {
public:
    // DropOnly keeps the rows themselves from being dragged. The list pointer isn't owned: this
    // view is a descendant of that list through its stack.
    explicit ChapterRowsView(ChapterListView* list, QWidget* parent) : QTreeView(parent), m_list(list)
    {
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
    }

protected:
    // A drag enter event is also a move event, so entering and moving get the same answer. The
    // handlers don't call QTreeView's own, so the list view decides about a drop and not the
    // model's mime types.
    void dragEnterEvent(QDragEnterEvent* event) override { dragMoveEvent(event); }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (m_list->dragOver(event->position().toPoint(), event->mimeData())) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { m_list->dragLeft(); }
    void dropEvent(QDropEvent* event) override
    {
        if (m_list->drop(event->position().toPoint(), event->mimeData())) {
            event->acceptProposedAction();
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // While a field is edited its editor has the keys; these reach the rows only outside it.
        if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) {
            // Returning here keeps the key from the base class, where the AnyKeyPressed trigger
            // could open an editor on the current cell.
            m_list->deleteSelectedRows();
            return;
        }
        QTreeView::keyPressEvent(event);
    }

private:
    ChapterListView* m_list;
};

} // namespace

ChapterListView::ChapterListView(ChapterStoreBinding* binding, ChapterModel* model, Platform::FileDialogs& dialogs,
                                 QWidget* parent)
    : QWidget(parent), m_binding(binding), m_model(model), m_dialogs(dialogs)
{
    m_listModel = new ChapterListModel(binding, model, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);

    // The shortcut is spelled the platform's way and comes from EditorShortcuts, so the note
    // follows a change made there.
    m_empty = new Platform::ContentUnavailableView(
        QStringLiteral("No Chapters"), QStringLiteral("list.bullet.rectangle"),
        QStringLiteral("Press %1 to add a chapter at the playhead.")
            .arg(EditorShortcuts::addChapter().toString(QKeySequence::NativeText)),
        m_stack);
    m_empty->setAcceptDrops(false);
    m_stack->addWidget(m_empty);

    m_rows = new ChapterRowsView(this, m_stack);
    // The model has to be set before the header calls below: a resize mode can be given just to a
    // section that exists, and the sections come from the model's columns.
    m_rows->setModel(m_listModel);
    m_rows->setRootIsDecorated(false);
    m_rows->setAlternatingRowColors(true);
    // The view measures one row and uses its height for the rest, so a row that needs more height
    // than the others would be cut off.
    m_rows->setUniformRowHeights(true);
    m_rows->setAllColumnsShowFocus(true);
    m_rows->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_rows->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                            QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // setItemDelegate doesn't take ownership; the delegate is freed through its parent, the rows
    // view.
    m_rows->setItemDelegate(new RowFieldDelegate(m_rows));
    m_rows->setIconSize(QSize(72, 40));
    m_rows->setContextMenuPolicy(Qt::CustomContextMenu);
    m_rows->header()->setStretchLastSection(false);
    m_rows->header()->setSectionResizeMode(ChapterListModel::StartColumn, QHeaderView::Fixed);
    m_rows->header()->setSectionResizeMode(ChapterListModel::TitleColumn, QHeaderView::Stretch);
    m_rows->header()->setSectionResizeMode(ChapterListModel::PictureColumn, QHeaderView::Fixed);
    m_rows->header()->setSectionResizeMode(ChapterListModel::JumpColumn, QHeaderView::Fixed);
    m_rows->setColumnWidth(ChapterListModel::StartColumn, 90);
    m_rows->setColumnWidth(ChapterListModel::PictureColumn, 90);
    m_rows->setColumnWidth(ChapterListModel::JumpColumn, 44);
    m_stack->addWidget(m_rows);

    connect(m_rows, &QTreeView::clicked, this, &ChapterListView::cellClicked);
    // For a scroll area this position is in viewport coordinates, which is what indexAt expects
    // and why the popup point is mapped from the viewport.
    connect(m_rows, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = m_rows->indexAt(position);
        if (!index.isValid()) {
            return;
        }
        QMenu* menu = contextMenu(index.row(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_rows->viewport()->mapToGlobal(position));
    });
    connect(binding, &ChapterStoreBinding::changed, this, &ChapterListView::updateState);
    updateState();
}

bool ChapterListView::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

void ChapterListView::updateState()
{
    // The cast gives both branches the common type QWidget*, which the conditional operator can't
    // work out from two unrelated widget classes.
    m_stack->setCurrentWidget(m_binding->store().chapters.isEmpty() ? static_cast<QWidget*>(m_empty) : m_rows);
}

// Clicks on start and title do nothing here; editing them is left to the view's edit triggers.
void ChapterListView::cellClicked(const QModelIndex& index)
{
    const std::optional<QUuid> id = m_listModel->chapterIdAt(index.row());
    if (!id) {
        return;
    }
    if (index.column() == ChapterListModel::JumpColumn) {
        m_listModel->jump(*id);
    } else if (index.column() == ChapterListModel::PictureColumn) {
        choosePicture(index.row());
    }
}

void ChapterListView::choosePicture(int row)
{
    const std::optional<QUuid> id = m_listModel->chapterIdAt(row);
    if (!id) {
        return;
    }
    // The coroutine captures locals instead of this, because the view may be closed while the
    // dialog is open. The dialogs object is captured by reference and must outlive the pick.
    const QPointer<ChapterListModel> rows(m_listModel);
    Platform::FileDialogs& dialogs = m_dialogs;
    QWidget* parent = window();
    Platform::startDetached(
        [rows, &dialogs, parent, chapterId = *id]() -> QCoro::Task<> {
            const QList<ChapterImage> images = co_await FilePicker::pickImages(dialogs, parent, false);
            // An empty result leaves the chapter as it was.
            if (rows && !images.isEmpty()) {
                rows->addImageToChapter(chapterId, images.first());
            }
        },
        QStringLiteral("picture choice"), QStringLiteral("a chapter"));
}

// A row without a chapter gives an empty menu, not null, so the caller can set attributes and pop
// it up without a check. The parent owns the menu until it is deleted.
QMenu* ChapterListView::contextMenu(int row, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const std::optional<QUuid> found = m_listModel->chapterIdAt(row);
    if (!found) {
        return menu;
    }
    const QUuid id = *found;
    const QPointer<ChapterListModel> rows(m_listModel);
    // The menu is the context object of its actions' connections, so they end with it.
    menu->addAction(QStringLiteral("Jump to Chapter"), menu, [rows, id] {
        if (rows) {
            rows->jump(id);
        }
    });

    QMenu* pictures = menu->addMenu(QStringLiteral("Image"));
    const QList<ChapterImage>& images = m_binding->store().images;
    pictures->setEnabled(!images.isEmpty());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QUuid imageId = images[i].id;
        // The label counts from 1, so the image at index 0 reads "Image 1". The action keeps the
        // image's id and not its index, so it still means the same picture if the gallery changes
        // while the menu is open.
        pictures->addAction(QStringLiteral("Image %1").arg(i + 1), menu, [rows, id, imageId] {
            if (rows) {
                rows->setImage(id, imageId);
            }
        });
    }

    const int at = m_listModel->rowOf(id);
    // Rows follow the store's chapter order, so a row number also indexes the chapters. The entry
    // appears when the chapter has its own picture to remove.
    if (at >= 0 && m_binding->store().chapters[at].imageId) {
        menu->addAction(QStringLiteral("Remove Image"), menu, [rows, id] {
            if (rows) {
                rows->setImage(id, std::nullopt);
            }
        });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete"), menu, [rows, id] {
        if (rows) {
            rows->deleteChapter(id);
        }
    });
    return menu;
}

std::optional<int> ChapterListView::rowAt(const QPoint& viewportPosition) const
{
    const QModelIndex index = m_rows->indexAt(viewportPosition);
    return index.isValid() ? std::optional<int>(index.row()) : std::nullopt;
}

// A refusal also clears the highlight: moving from row 2 to the empty space below, or dragging
// something that isn't a picture, leaves no row marked.
bool ChapterListView::dragOver(const QPoint& position, const QMimeData* mime)
{
    const std::optional<int> row = rowAt(position);
    if (!row || !mime || !FilePicker::canDropImages(*mime)) {
        m_listModel->setTargetedRow(std::nullopt);
        return false;
    }
    m_listModel->setTargetedRow(row);
    return true;
}

void ChapterListView::dragLeft()
{
    m_listModel->setTargetedRow(std::nullopt);
}

bool ChapterListView::drop(const QPoint& position, const QMimeData* mime)
{
    // A drop isn't followed by a leave event, so the highlight must be cleared here.
    m_listModel->setTargetedRow(std::nullopt);
    // A position off the rows becomes row -1, and the code relies on chapterIdAt giving nothing
    // for it.
    const std::optional<QUuid> id = m_listModel->chapterIdAt(rowAt(position).value_or(-1));
    if (!id || !mime) {
        return false;
    }
    const QPointer<ChapterListModel> rows(m_listModel);
    // The callback runs per picture with the same chapter id. After a drop of several, the last
    // one to arrive ends up as the chapter's own. The result true means the drop was taken and
    // doesn't depend on a picture having loaded.
    FilePicker::loadDroppedImages(*mime, m_listModel, [rows, chapterId = *id](const ChapterImage& image) {
        if (rows) {
            rows->addImageToChapter(chapterId, image);
        }
    });
    return true;
}

// The rows go to the model in one call because their numbers describe the list before a deletion.
// Removed one at a time from the top, rows 1 and 3 would go wrong: once row 1 is gone, the old row
// 3 is row 2.
void ChapterListView::deleteSelectedRows()
{
    QList<int> selected;
    for (const QModelIndex& index : m_rows->selectionModel()->selectedRows()) {
        selected.append(index.row());
    }
    m_listModel->deleteRows(selected);
}

} // namespace Cuemark
