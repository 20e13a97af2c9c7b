#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QMenu;
class QMimeData;
class QStackedWidget;
class QTreeView;

namespace Platform {
class ContentUnavailableView;
class FileDialogs;
} // namespace Platform

namespace Cuemark {

class ChapterListModel;
class ChapterModel;
class ChapterStoreBinding;

// The lower pane of the chapter editor: the chapters as editable rows (start, title, own
// picture, jump), or a note on how to add one when there are none. Pictures come onto a row
// through its picture button, its context menu or a drop.
class ChapterListView : public QWidget {
    Q_OBJECT
public:
    ChapterListView(ChapterStoreBinding* binding, ChapterModel* model, Platform::FileDialogs& dialogs,
                    QWidget* parent = nullptr);

    ChapterListModel* listModel() const { return m_listModel; }
    QTreeView* rows() const { return m_rows; }
    Platform::ContentUnavailableView* emptyState() const { return m_empty; }
    bool showsEmptyState() const;

    // The context menu of a row, built when it is asked for.
    QMenu* contextMenu(int row, QWidget* parent);
    // What the picture button of a row does: choose one picture file for the chapter.
    void choosePicture(int row);

    // What the rows do with a drag over them and a drop onto a row; true when accepted.
    bool dragOver(const QPoint& position, const QMimeData* mime);
    void dragLeft();
    bool drop(const QPoint& position, const QMimeData* mime);
    void deleteSelectedRows();

private:
    void updateState();
    void cellClicked(const QModelIndex& index);
    std::optional<int> rowAt(const QPoint& viewportPosition) const;

    ChapterStoreBinding* m_binding;
    ChapterModel* m_model;
    Platform::FileDialogs& m_dialogs;
    ChapterListModel* m_listModel;
    QStackedWidget* m_stack;
    QTreeView* m_rows;
    Platform::ContentUnavailableView* m_empty;
};

} // namespace Cuemark
