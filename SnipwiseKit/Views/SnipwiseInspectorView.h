#pragma once

#include "SnipwiseKit/SponsorCategory.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeView;

namespace Snipwise {

class AppModel;
class UpdatedChapterListModel;

// The cut editor's inspector column: a check box per category that switches all of its segments,
// and the chapters as they will be after the cut, with a button that copies them as text.
class SnipwiseInspectorView : public QScrollArea {
    Q_OBJECT
public:
    explicit SnipwiseInspectorView(AppModel* model, QWidget* parent = nullptr);

    // The column's ideal width: its category names and chapter times shown whole.
    static constexpr int kIdealWidth = 350;
    QSize sizeHint() const override;

    QCheckBox* categoryBox(SponsorCategory category) const { return m_categoryBoxes.value(category); }
    QGroupBox* chaptersSection() const { return m_chapters; }
    QPushButton* copyButton() const { return m_copyButton; }
    QLabel* removedLabel() const { return m_removed; }
    QTreeView* chapterView() const { return m_chapterView; }
    UpdatedChapterListModel* chapterModel() const { return m_chapterModel; }

private:
    void refreshCategories();
    void refreshChapters();

    QPointer<AppModel> m_model;
    QHash<SponsorCategory, QCheckBox*> m_categoryBoxes;
    QGroupBox* m_chapters;
    QPushButton* m_copyButton;
    QLabel* m_removed;
    QTreeView* m_chapterView;
    UpdatedChapterListModel* m_chapterModel;
};

} // namespace Snipwise
