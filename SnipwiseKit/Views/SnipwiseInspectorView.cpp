/*
 * Builds a scrollable form with two groups, the category check boxes and the chapter list, and
 * keeps both in step with AppModel. A click on a box calls setCategory; in the other direction the
 * model's signals call refreshCategories and refreshChapters, which read the state afresh and take
 * nothing from the signal. The constructor makes the widgets, then connects them, and last runs
 * both refreshes once to show the state that existed before the connections.
 */
#include "SnipwiseKit/Views/SnipwiseInspectorView.h"

#include "Platform/Widgets/SymbolButton.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/UpdatedChapterListModel.h"
#include "SnipwiseKit/Views/ViewSupport.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace Snipwise {

namespace {
// Chapter rows with some air between them, as rows of a form.
class ChapterRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only the height grows; extra width would widen the start column, which is sized to its
        // contents.
        return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 8);
    }
};
} // namespace

SnipwiseInspectorView::SnipwiseInspectorView(AppModel* model, QWidget* parent) : QScrollArea(parent), m_model(model)
{
    // The form is resized along with the viewport, which lets the horizontal bar stay off.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget(this);
    auto* column = new QVBoxLayout(form);

    auto* categories = new QGroupBox(QStringLiteral("Categories"), form);
    auto* categoryColumn = new QVBoxLayout(categories);
    for (SponsorCategory category : SponsorCategories::all()) {
        QCheckBox* box = ViewSupport::categoryCheckBox(category, categories);
        // clicked fires for a user's click but not for setChecked, so refreshCategories can update
        // the boxes without writing back to the model.
        connect(box, &QCheckBox::clicked, this, [this, category](bool checked) {
            if (m_model) {
                m_model->setCategory(category, checked);
            }
        });
        categoryColumn->addWidget(box);
        m_categoryBoxes.insert(category, box);
    }
    column->addWidget(categories);

    m_chapters = new QGroupBox(QStringLiteral("Chapters"), form);
    auto* chapterColumn = new QVBoxLayout(m_chapters);
    m_copyButton =
        Platform::symbolButton(QStringLiteral("Copy Updated Chapters"), QStringLiteral("doc.on.doc"), m_chapters);
    m_copyButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_copyButton, &QPushButton::clicked, model, &AppModel::copyUpdatedChaptersReporting);
    chapterColumn->addWidget(m_copyButton);
    m_removed = new QLabel(m_chapters);
    ViewSupport::makeSecondary(m_removed);
    chapterColumn->addWidget(m_removed);

    m_chapterModel = new UpdatedChapterListModel(model, this);
    m_chapterView = new QTreeView(m_chapters);
    m_chapterView->setModel(m_chapterModel);
    m_chapterView->setHeaderHidden(true);
    m_chapterView->setRootIsDecorated(false);
    // A view does not take ownership of its delegate, so the view is also passed as its parent.
    // Uniform row heights fit this delegate, which adds the same 8 pixels to each row.
    m_chapterView->setItemDelegate(new ChapterRowDelegate(m_chapterView));
    m_chapterView->setUniformRowHeights(true);
    m_chapterView->setAlternatingRowColors(true);
    m_chapterView->setFrameShape(QFrame::NoFrame);
    m_chapterView->setSelectionMode(QAbstractItemView::NoSelection);
    m_chapterView->setFocusPolicy(Qt::NoFocus);
    m_chapterView->setTextElideMode(Qt::ElideRight);
    m_chapterView->header()->setStretchLastSection(false);
    m_chapterView->header()->setSectionResizeMode(UpdatedChapterListModel::NameColumn, QHeaderView::Stretch);
    m_chapterView->header()->setSectionResizeMode(UpdatedChapterListModel::StartColumn, QHeaderView::ResizeToContents);
    m_chapterView->setMinimumHeight(120);
    chapterColumn->addWidget(m_chapterView, 1);
    column->addWidget(m_chapters, 1);
    // While the chapters group is visible, its stretch of 1 takes the spare height. When
    // refreshChapters hides it, this spacer takes the height and keeps the categories at the top.
    column->addStretch(0);
    setWidget(form);

    setMinimumWidth(200);
    setMaximumWidth(450);

    connect(model, &AppModel::enabledCategoriesChanged, this, &SnipwiseInspectorView::refreshCategories);
    connect(model, &AppModel::isExportingChanged, this, &SnipwiseInspectorView::refreshCategories);
    // The removed line follows the rows, which follow the chapters, segments and duration.
    connect(m_chapterModel, &QAbstractItemModel::modelReset, this, &SnipwiseInspectorView::refreshChapters);
    connect(m_chapterModel, &QAbstractItemModel::dataChanged, this, &SnipwiseInspectorView::refreshChapters);
    // The list model defers its work and emits nothing when the updated rows come out equal, so a
    // change of the original chapters is also followed directly. Otherwise the group's visibility
    // could go stale.
    connect(model, &AppModel::chaptersChanged, this, &SnipwiseInspectorView::refreshChapters);
    refreshCategories();
    refreshChapters();
}

QSize SnipwiseInspectorView::sizeHint() const
{
    // A scroll area would ask only for a sliver of its form's width.
    return {kIdealWidth, QScrollArea::sizeHint().height()};
}

void SnipwiseInspectorView::refreshCategories()
{
    if (!m_model) {
        return;
    }
    for (auto it = m_categoryBoxes.cbegin(); it != m_categoryBoxes.cend(); ++it) {
        it.value()->setChecked(m_model->enabledCategories().contains(it.key()));
        it.value()->setEnabled(m_model->canEdit());
    }
}

void SnipwiseInspectorView::refreshChapters()
{
    if (!m_model) {
        return;
    }
    // The test is on the original chapters, not the updated ones: if the cut removes them all, the
    // group stays and can still show the removed line.
    m_chapters->setVisible(!m_model->chapters().isEmpty());
    const std::optional<QString> removed = m_model->removedChaptersText();
    m_removed->setVisible(removed.has_value());
    m_removed->setText(removed.value_or(QString()));
}

} // namespace Snipwise
