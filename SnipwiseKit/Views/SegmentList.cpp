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
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Snipwise {

SegmentListToolbar::SegmentListToolbar(AppModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    m_row = new QHBoxLayout(this);
    QHBoxLayout* row = m_row;
    row->setSpacing(20);

    // A status of any length wraps within the room the row leaves it, so it never asks the window
    // for more width.
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ViewSupport::makeSecondary(m_status);
    row->addWidget(m_status);
    m_cuts = new Brindle::SymbolLabel(this);
    row->addWidget(m_cuts);
    m_removed = new Brindle::SymbolLabel(this);
    row->addWidget(m_removed);
    m_space = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    row->addSpacerItem(m_space);

    m_enableAll = new QPushButton(QStringLiteral("Enable All"), this);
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

void SegmentListToolbar::refresh()
{
    if (!m_model) {
        return;
    }
    const QColor text = palette().color(QPalette::WindowText);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const std::optional<QString>& status = m_model->status();
    m_status->setVisible(status.has_value());
    m_status->setText(status.value_or(QString()));
    // The status takes the row's free room; the totals leave it to the space after them.
    m_row->setStretch(m_row->indexOf(m_status), status ? 1 : 0);
    m_row->setStretch(m_row->indexOf(m_space), status ? 0 : 1);
    m_cuts->setVisible(!status);
    m_removed->setVisible(!status);
    if (!status) {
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
    m_listModel = new SegmentListModel(model, this);
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(new SegmentRowDelegate(m_list));
    m_list->setAlternatingRowColors(true);
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_list);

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
