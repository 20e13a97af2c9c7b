/*
 * Builds the row of totals and the list of segments beneath it, and keeps both in step with the
 * editor's AppModel. The toolbar rereads the model on four of its signals, while the list waits
 * for its row model's reset, so it swaps between the rows and the empty panel only once the rows
 * themselves have changed. Clicks on the two buttons go straight to the model, and their effect
 * comes back through those signals. The toolbar's width hints rest on sample texts, and its status
 * area takes whatever width it is given and adapts its height instead.
 */
#include "SnipwiseKit/Views/SegmentList.h"

#include "BrindleKit/SymbolLabel.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/SegmentListModel.h"
#include "SnipwiseKit/Views/SegmentRowDelegate.h"
#include "SnipwiseKit/Views/ViewSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace Snipwise {

namespace {

// The status line's frame: as wide as the row leaves it, as high as the wrapped status up to a
// few lines, and scrolled beyond that, so that a long status is never cut off and never asks the
// window for room.
class StatusArea : public QScrollArea {
public:
    static constexpr int kMostLines = 5;

    // Takes over the label: setWidget() makes it a child of the scroll area, so m_label stays
    // valid as long as the area does, unless the label is deleted elsewhere.
    StatusArea(QLabel* label, QWidget* parent) : QScrollArea(parent), m_label(label)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        // Ignored keeps the label's text out of the row's width; Fixed makes the layout respect
        // the height that fit() sets.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
        setWidget(label);
        // Must follow setWidget(), which turns the label's background filling on.
        label->setAutoFillBackground(false);
    }

    // Takes the height the status needs at the present width, up to kMostLines lines; only a
    // status longer than that shows a scroll bar (and wraps beside it).
    void fit()
    {
        // Measured without a scroll bar even if one is showing, so a bar left from a longer status
        // cannot influence whether the next one needs it. The floor of 1 covers an area that has
        // no width yet.
        const int width = std::max(1, contentsRect().width());
        const QMargins margins = m_label->contentsMargins();
        const int line = m_label->fontMetrics().lineSpacing();
        // With a line spacing of 16 and no margins the limit is 80: a status needing 48 gets 48
        // and no bar, one needing 96 gets 80 and scrolls.
        const int most = kMostLines * line + margins.top() + margins.bottom();
        // At least one line high, whatever smaller value the label reports.
        const int needed = std::max(m_label->heightForWidth(width), line);
        const bool scrolls = needed > most;
        // Set explicitly each time, so the bar depends on this comparison alone and not on the
        // height the area happens to have before the next line sets it.
        setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // A tab stop only while there is something to scroll with the keys.
        setFocusPolicy(scrolls ? Qt::TabFocus : Qt::NoFocus);
        // The fixed height is the outer one, so the frame on both edges is added back; it adds
        // nothing while the shape is NoFrame.
        setFixedHeight((scrolls ? most : needed) + 2 * frameWidth());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        // Only a new width changes the lines; the height this sets must not come back here.
        if (event->size().width() != event->oldSize().width()) {
            fit();
        }
    }

private:
    QLabel* m_label;
};

} // namespace

// Adds the items from left to right, then connects the signals and fills the row. refresh()
// touches each label, both buttons and the spacer, so it must not run before they all exist.
SegmentListToolbar::SegmentListToolbar(AppModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    m_row = new QHBoxLayout(this);
    QHBoxLayout* row = m_row;
    row->setSpacing(20);

    // Created without a parent because the StatusArea adopts it.
    m_status = new QLabel;
    // A status containing angle brackets or ampersands is shown literally, not read as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    ViewSupport::makeSecondary(m_status);
    m_statusArea = new StatusArea(m_status, this);
    row->addWidget(m_statusArea, 0, Qt::AlignVCenter);
    m_cuts = new Brindle::SymbolLabel(this);
    row->addWidget(m_cuts);
    m_removed = new Brindle::SymbolLabel(this);
    row->addWidget(m_removed);
    // Kept as a member, as refresh() looks it up in the row to change its stretch; the layout owns
    // it.
    m_space = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    row->addSpacerItem(m_space);

    m_enableAll = new QPushButton(QStringLiteral("Enable All"), this);
    // With the model as context object the connection ends when the model is destroyed, so m_model
    // is set whenever this runs. The button is a child of the toolbar and cannot outlive the
    // captured pointer.
    connect(m_enableAll, &QPushButton::clicked, model, [this] { m_model->setAllSegments(true); });
    row->addWidget(m_enableAll);
    m_disableAll = new QPushButton(QStringLiteral("Disable All"), this);
    connect(m_disableAll, &QPushButton::clicked, model, [this] { m_model->setAllSegments(false); });
    row->addWidget(m_disableAll);

    m_remaining = new Brindle::SymbolLabel(this);
    row->addWidget(m_remaining);

    for (auto signal : {&AppModel::statusChanged, &AppModel::segmentsChanged, &AppModel::mediaDurationChanged,
                        &AppModel::isExportingChanged}) {
        connect(model, signal, this, &SegmentListToolbar::refresh);
    }
    refresh();
}

// Adds up the row as it looks without a status: five items and the four gaps between them. With a
// font height of 16, a text 60 wide counts as 16 + 4 + 60 = 80. The status is left out because its
// area ignores its own width hint.
int SegmentListToolbar::widestTotalsWidth() const
{
    // A symbol label is its symbol (a line high), a little space and its text.
    const QFontMetrics metrics = fontMetrics();
    const auto labelWidth = [&metrics](const QString& text) {
        return metrics.height() + 4 + metrics.horizontalAdvance(text);
    };
    const QMargins margins = m_row->contentsMargins();
    return margins.left() + labelWidth(QStringLiteral("888 cuts")) + labelWidth(QStringLiteral("88:88:88 removed")) +
           m_enableAll->sizeHint().width() + m_disableAll->sizeHint().width() +
           labelWidth(QStringLiteral("88:88:88 remaining")) + 4 * m_row->spacing() + margins.right();
}

QSize SegmentListToolbar::minimumSizeHint() const
{
    const QSize shown = QWidget::minimumSizeHint();
    // The larger width wins, so totals wider than the samples still get their room; the height
    // follows what is shown.
    return {std::max(shown.width(), widestTotalsWidth()), shown.height()};
}

QSize SegmentListToolbar::sizeHint() const
{
    const QSize shown = QWidget::sizeHint();
    return {std::max(shown.width(), widestTotalsWidth()), shown.height()};
}

// Rebuilds the whole row from the model's present state, so it can follow any of the signals, in
// any order and more than once.
void SegmentListToolbar::refresh()
{
    // The guarded pointer is null once the model is gone; the row then keeps what it last showed.
    if (!m_model) {
        return;
    }
    const QColor text = palette().color(QPalette::WindowText);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const std::optional<QString>& status = m_model->status();
    m_status->setVisible(status.has_value());
    m_statusArea->setVisible(status.has_value());
    // A new text can need another height at the same width, which the resize handler would not
    // notice, so it is fitted here. No status counts as an empty text.
    if (m_status->text() != status.value_or(QString())) {
        m_status->setText(status.value_or(QString()));
        // The constructor always stores a StatusArea here; the member has the base type because
        // the class is local to this source.
        static_cast<StatusArea*>(m_statusArea)->fit();
    }
    // The status takes the row's free room; the totals leave it to the space after them.
    m_row->setStretch(m_row->indexOf(m_statusArea), status ? 1 : 0);
    m_row->setStretch(m_row->indexOf(m_space), status ? 0 : 1);
    m_cuts->setVisible(!status);
    m_removed->setVisible(!status);
    if (!status) {
        // Hidden totals are not updated; the refresh that finds the status gone fills them again.
        m_cuts->set(m_model->cutCountText(), QStringLiteral("scissors"), text);
        m_removed->set(m_model->removedText(), QStringLiteral("minus.circle"), text);
    }
    const std::optional<QString> remaining = m_model->remainingText();
    m_remaining->setVisible(remaining.has_value());
    if (remaining) {
        m_remaining->set(*remaining, QStringLiteral("clock"), secondary);
    }
    m_enableAll->setEnabled(m_model->canEdit());
    m_disableAll->setEnabled(m_model->canEdit());
}

SegmentList::SegmentList(AppModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new SegmentListToolbar(model, this);
    column->addWidget(m_toolbar);

    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);

    m_emptyState = new QWidget(m_stack);
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->addStretch(1);
    auto* symbol = ViewSupport::symbolImage(QStringLiteral("scissors"), 48, m_emptyState);
    symbol->setAlignment(Qt::AlignCenter);
    ViewSupport::makeSecondary(symbol);
    empty->addWidget(symbol);
    auto* title = new QLabel(QStringLiteral("No Segments"), m_emptyState);
    title->setAlignment(Qt::AlignCenter);
    ViewSupport::scaleFont(title, 1.5, true);
    empty->addWidget(title);
    auto* description =
        new QLabel(QStringLiteral("Enter a YouTube URL or video ID in the search field."), m_emptyState);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    ViewSupport::makeSecondary(description);
    empty->addWidget(description);
    empty->addStretch(1);
    m_stack->addWidget(m_emptyState);

    m_list = new QListView(m_stack);
    // Copies the segments on construction, so the refresh() at the end already picks the right
    // page.
    m_listModel = new SegmentListModel(model, this);
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(new SegmentRowDelegate(m_list));
    m_list->setAlternatingRowColors(true);
    // Holds because the delegate's size hint uses the font and not the row's data.
    m_list->setUniformItemSizes(true);
    // No editor ever opens; ticks reach the delegate's editorEvent(), which the view calls
    // regardless of these triggers.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_list);

    // Listens to the row model, not to segmentsChanged: the rows catch up later in the event loop,
    // and until then rowCount() would give the old number. A change that keeps the same rows
    // cannot alter the page.
    connect(m_listModel, &QAbstractItemModel::modelReset, this, &SegmentList::refresh);
    connect(model, &AppModel::isExportingChanged, this, &SegmentList::refresh);
    refresh();
}

bool SegmentList::showsEmptyState() const
{
    return m_stack->currentWidget() == m_emptyState;
}

void SegmentList::refresh()
{
    m_stack->setCurrentWidget(m_listModel->rowCount() == 0 ? m_emptyState : static_cast<QWidget*>(m_list));
    // While an export runs, the rows show what is being cut and cannot change.
    m_list->setEnabled(!m_model || m_model->canEdit());
}

} // namespace Snipwise
