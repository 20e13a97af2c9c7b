/*
 * Draws segment rows in two columns and lets the text be edited in place. The delegate's timeRect
 * and textRect define the columns for painting, measuring, hit testing and placing the editor, so
 * these stay in step. A click on the time reaches the model's playFrom; a click on the text opens
 * a RowEditor, whose changes are committed to the model as they are typed and return as
 * dataChanged. The view then lays its rows out again, and it scrolls when the model's target
 * changes or the view is shown.
 */
#include "TallyloomKit/Views/SegmentListView.h"

#include "TallyloomKit/Views/SegmentListModel.h"

#include "Platform/Widgets/FullFieldsSaySo.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextLayout>

namespace Tallyloom {

namespace {

// A row's text editor: grows with the row, and Return ends the edit as in a text field.
class RowEditor : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    // Set by createEditor; while it is empty, Return acts as in any plain text edit.
    std::function<void()> finished;

protected:
    // Return is not passed on, so it adds no line break. Modifiers are not looked at: Shift+Return
    // ends the edit as well.
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && finished) {
            finished();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    // A transcript line or a chapter's title is one line, and a paste or a drop into it keeps
    // what a one-line field holds, saying so as those fields do: a line of megabytes is laid out
    // whole, here and in its row, and would hold the window for seconds.
    void insertFromMimeData(const QMimeData* source) override
    {
        if (!source->hasText()) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        QTextCursor cursor = textCursor();
        // characterCount includes the final paragraph separator, hence the minus 1, and selected
        // text is taken off because the insertion replaces it. With 10 characters, 4 of them
        // selected, kept is 11 - 1 - 4 = 6.
        const qsizetype kept = document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
        // Text already beyond the limit would give a negative room, so it is held at 0.
        const qsizetype room = std::max<qsizetype>(0, Platform::FullFieldsSaySo::kLineHolds - kept);
        QString text = source->text();
        if (text.size() <= room) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        // Never the first half of a character written as two.
        text.truncate(room > 0 && text.at(room - 1).isHighSurrogate() ? room - 1 : room);
        cursor.insertText(text);
        // textCursor() returned a copy; handing it back puts the visible cursor behind the
        // inserted text.
        setTextCursor(cursor);
        ensureCursorVisible();
        Platform::FullFieldsSaySo::tellFull(*this, Platform::FullFieldsSaySo::kLineHolds);
    }
};

// Lays the text out in the given width; with hits, each hit gets the find-highlight background
// and black text.
QTextLayout* layoutText(QTextLayout& layout, int width, const QVariantList& hits)
{
    QList<QTextLayout::FormatRange> formats;
    for (const QVariant& hit : hits) {
        // A hit travels as a point with the start in x and the length in y: (4, 3) marks
        // characters 4 to 6.
        const QPoint range = hit.toPoint();
        QTextLayout::FormatRange format;
        format.start = range.x();
        format.length = range.y();
        format.format.setBackground(SegmentRowDelegate::findHighlightColor());
        format.format.setForeground(QColor(Qt::black));
        formats.append(format);
    }
    layout.setFormats(formats);
    QTextOption option;
    // A word wider than the row is broken inside, since the list has no horizontal scroll bar to
    // reach the rest.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    // createLine takes the next stretch of text that fits the width and returns an invalid line
    // once the text is used up. Each line is placed below the heights added up so far.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return &layout;
}

} // namespace

SegmentRowDelegate::SegmentRowDelegate(QListView* view) : QStyledItemDelegate(view), m_view(view) {}

QColor SegmentRowDelegate::findHighlightColor()
{
    return QColor(255, 230, 0);
}

// Half of kMargin goes above and half below: a row at (0, 0) with height 24 gives x 8, y 4, width
// 60 and height 16.
QRect SegmentRowDelegate::timeRect(const QRect& row)
{
    return QRect(row.left() + kMargin, row.top() + kMargin / 2, kTimeWidth, row.height() - kMargin);
}

// Takes what the time column leaves. A row 400 wide at x 0 has left = 8 + 60 + 20 = 88 and right()
// = 399, so the text gets 399 - 8 - 88 = 303. A very narrow row still gets a width of 1.
QRect SegmentRowDelegate::textRect(const QRect& row)
{
    const int left = row.left() + kMargin + kTimeWidth + kSpacing;
    return QRect(left, row.top() + kMargin / 2, std::max(row.right() - kMargin - left, 1), row.height() - kMargin);
}

// The height of 10 has no bearing on the result. The width must agree with the one paint uses, or
// the measured line count would not fit the drawn text.
int SegmentRowDelegate::textWidth() const
{
    return textRect(QRect(0, 0, m_view->viewport()->width(), 10)).width();
}

void SegmentRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QPalette& palette = option.palette;
    QColor accent = palette.color(QPalette::Highlight);
    const bool playing = index.data(SegmentListModel::IsPlayingRole).toBool();
    if (playing || index.data(SegmentListModel::IsCurrentMatchRole).toBool()) {
        QColor background = accent;
        background.setAlphaF(0.2f);
        painter->fillRect(option.rect, background);
    }

    QFont timeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-width font takes the row font's size, so that time and text match.
    timeFont.setPointSizeF(option.font.pointSizeF());
    painter->setFont(timeFont);
    painter->setPen(playing ? accent : palette.color(QPalette::PlaceholderText));
    painter->drawText(timeRect(option.rect), Qt::AlignRight | Qt::AlignTop,
                      index.data(SegmentListModel::TimeTextRole).toString());

    const QRect text = textRect(option.rect);
    QTextLayout layout(index.data(Qt::DisplayRole).toString(), option.font);
    layoutText(layout, text.width(), index.data(SegmentListModel::HighlightRangesRole).toList());
    painter->setPen(palette.color(QPalette::Text));
    layout.draw(painter, text.topLeft(), layout.formats());
    painter->restore();
}

// Measures with the same layout as paint. The hits are left out because their formats only set
// colours and cannot move a line break. The height is rounded up and is at least one line of the
// font, so an empty text keeps a usable row: 33.5 becomes 34, plus kMargin gives 42.
QSize SegmentRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QTextLayout layout(index.data(Qt::DisplayRole).toString(), option.font);
    layoutText(layout, textWidth(), {});
    const int lines = int(std::ceil(layout.boundingRect().height()));
    const int height = std::max(lines, option.fontMetrics.height()) + kMargin;
    return QSize(m_view->viewport()->width(), height);
}

// Only left-button releases inside one of the two columns are consumed; those in the margins or
// the gap between the columns go on to the base class.
bool SegmentRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            if (timeRect(option.rect).contains(mouse->position().toPoint())) {
                Q_EMIT timeClicked(index);
                return true;
            }
            if (textRect(option.rect).contains(mouse->position().toPoint())) {
                Q_EMIT textClicked(index);
                return true;
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

QWidget* SegmentRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new RowEditor(parent);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a document margin the editor's text starts where paint draws the row's text.
    editor->document()->setDocumentMargin(0);
    // createEditor is const in Qt's interface, but commitData and closeEditor are signals of the
    // non-const delegate.
    auto* self = const_cast<SegmentRowDelegate*>(this);
    // Every keystroke reaches the list at once; there is no separate commit step.
    connect(editor, &QPlainTextEdit::textChanged, self, [self, editor] { Q_EMIT self->commitData(editor); });
    // This function is stored in the editor itself, so the captured pointer is not used after the
    // editor is gone.
    editor->finished = [self, editor] {
        Q_EMIT self->commitData(editor);
        Q_EMIT self->closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
    };
    return editor;
}

void SegmentRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The cast holds because createEditor makes nothing but RowEditors.
    auto* text = static_cast<QPlainTextEdit*>(editor);
    const QString value = index.data(Qt::EditRole).toString();
    // The row changes under the editor with each of its own keystrokes; setting the same text
    // again would move the cursor to the start.
    if (text->toPlainText() != value) {
        text->setPlainText(value);
        text->moveCursor(QTextCursor::End);
    }
}

void SegmentRowDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // Line breaks would make one transcript line read as several in the copied text.
    QString value = static_cast<QPlainTextEdit*>(editor)->toPlainText();
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    model->setData(index, value, Qt::EditRole);
}

void SegmentRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const
{
    // As the editor takes the rectangle of the drawn text, it grows with its row when an edit
    // needs another line.
    editor->setGeometry(textRect(option.rect));
}

SegmentListView::SegmentListView(SegmentListModel* model, QWidget* parent)
    : QListView(parent), m_model(model), m_delegate(new SegmentRowDelegate(this))
{
    setModel(model);
    setItemDelegate(m_delegate);
    // With no selection and only the edit key as a trigger, the mouse opens an editor solely
    // through textClicked, so a click on the time does not start an edit.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapping depends on the width, so a resize has to lay the rows out again; Batched does this
    // in portions, which keeps a long transcript responsive.
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    setUniformItemSizes(false);
    setWordWrap(true);
    setFrameShape(QFrame::NoFrame);
    connect(m_delegate, &SegmentRowDelegate::timeClicked, this, [this](const QModelIndex& index) {
        m_model->playFrom(index.row());
    });
    connect(m_delegate, &SegmentRowDelegate::textClicked, this, [this](const QModelIndex& index) {
        setCurrentIndex(index);
        edit(index);
    });
    connect(model, &SegmentListModel::scrollTargetChanged, this, &SegmentListView::scrollToTarget);
}

// Without a target, or with one that is no longer in the list, the scroll position stays as it is.
void SegmentListView::scrollToTarget()
{
    if (!m_model) {
        return;
    }
    if (const auto target = m_model->scrollTarget()) {
        const int row = m_model->rowOf(*target);
        if (row >= 0) {
            scrollTo(m_model->index(row), QAbstractItemView::PositionAtCenter);
        }
    }
}

// reload announces edited texts without roles, while the playing and search markers name theirs.
// Playback ticks therefore repaint rows without a new layout.
void SegmentListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // An edited text may need another number of lines.
    if (roles.isEmpty() || roles.contains(Qt::DisplayRole)) {
        // The layout is delayed, so several changed rows can share one pass.
        scheduleDelayedItemsLayout();
    }
}

// The target may have been announced before the view had its size, so it is centred again on
// showing.
void SegmentListView::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    scrollToTarget();
}

} // namespace Tallyloom
