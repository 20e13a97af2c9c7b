#pragma once

#include <QRect>

class QAbstractItemModel;
class QEvent;
class QLabel;
class QModelIndex;
class QPainter;
class QPalette;
class QStyleOptionViewItem;
class QStyledItemDelegate;
class QWidget;

namespace Wavelore {

// What ends a row of the browsers that offer items for import, tested in this order: the
// feed holds it already, it was queued from the sheet, else it can be added.
enum class ImportMark { add, queued, imported };

// The pieces the browser sheets share: the trailing mark of their rows, the row background,
// the page shown while loading, and the message label of the failure page.
namespace BrowserRows {

inline constexpr int kTrailingWidth = 64;

// Where the row's trailing mark (and its "Add" button) is drawn.
QRect markRect(const QRect& row);
// The green check, a small busy ring, or an "Add" button.
void paintMark(QPainter& painter, const QRect& row, ImportMark mark, const QPalette& palette);
// The row's background and selection, without its texts (the browsers lay them out).
void paintBackground(const QStyledItemDelegate& delegate, QPainter& painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index);
// True for a click released on the "Add" button of a row whose mark (under markRole) is add.
bool isAddClick(const QEvent& event, const QStyleOptionViewItem& option, const QModelIndex& index, int markRole);

// A centred busy indicator on an otherwise empty page.
QWidget* makeLoadingPage(QWidget* parent);
// The description label of a placeholder made by makePlaceholder.
QLabel* placeholderDescription(QWidget& placeholder);

} // namespace BrowserRows

} // namespace Wavelore
