#pragma once

#include <QRect>
#include <QStyledItemDelegate>

#include <functional>

class QAbstractItemModel;
class QEvent;
class QLabel;
class QModelIndex;
class QPainter;
class QPalette;
class QStackedWidget;
class QStyleOptionViewItem;
class QWidget;

namespace Wavelore {

class RemoteImageLoader;

// What ends a row of the browsers that offer items for import, tested in this order: the
// feed holds it already, it was queued from the sheet, else it can be added.
enum class ImportMark { add, queued, imported };

// The pieces the browser sheets share: their rows' delegate, trailing mark and background, the
// page shown while loading, the message label of the failure page, and the name of the page shown.
namespace BrowserRows {

inline constexpr int kTrailingWidth = 64;

// Where the row's trailing mark (and its "Add" button) is drawn.
QRect markRect(const QRect& row);
// The green check, a small busy ring, or an "Add" button.
void paintMark(QPainter& painter, const QRect& row, ImportMark mark, const QPalette& palette);
// True for a click released on the "Add" button of a row whose mark (under markRole) is add.
bool isAddClick(const QEvent& event, const QStyleOptionViewItem& option, const QModelIndex& index, int markRole);

// The part of a browser row's delegate that is the same in every sheet: rows of one height, a
// picture loader, and the trailing mark whose "Add" button calls `add` with the row. The
// sheets paint the rest of the row.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(RemoteImageLoader& images, std::function<void(int)> add, int markRole, int rowHeight, QObject* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

protected:
    RemoteImageLoader& images() const { return m_images; }
    // The row's mark, as its model gives it under the mark role.
    void paintRowMark(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The row's background and selection, without its texts (the browsers lay them out).
    void paintBackground(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    RemoteImageLoader& m_images;
    std::function<void(int)> m_add;
    int m_markRole;
    int m_rowHeight;
};

// Which page of a sheet's stack shows: "loading", "error", "list", else `otherName`.
QString shownPage(const QStackedWidget& stack, const QWidget* loading, const QWidget* error, const QWidget* list,
                  const QString& otherName);

// A centred busy indicator on an otherwise empty page.
QWidget* makeLoadingPage(QWidget* parent);
// The description label of a placeholder made by makePlaceholder.
QLabel* placeholderDescription(QWidget& placeholder);

} // namespace BrowserRows

} // namespace Wavelore
