#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace Tallyloom {

class ContentUnavailableView;
class GenerateChapterViewModel;
class SegmentListModel;
class SegmentListView;

// The chapters column of the chapter-generator window: generating, failed, the chapter list
// or the empty state, with generate, copy and hide.
class ChaptersView : public QWidget {
    Q_OBJECT
public:
    explicit ChaptersView(GenerateChapterViewModel* model, QWidget* parent = nullptr);

    QLabel* countLabel() const { return m_count; }
    QPushButton* generateButton() const { return m_generate; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* hideButton() const { return m_hide; }
    ContentUnavailableView* generating() const { return m_generating; }
    ContentUnavailableView* failure() const { return m_failure; }
    ContentUnavailableView* empty() const { return m_empty; }
    SegmentListView* list() const { return m_list; }
    QWidget* currentBody() const;

private:
    void bind();
    void refresh();

    QPointer<GenerateChapterViewModel> m_model;
    QLabel* m_count;
    QPushButton* m_generate;
    QPushButton* m_copy;
    QPushButton* m_hide;
    QStackedWidget* m_body;
    ContentUnavailableView* m_generating;
    ContentUnavailableView* m_failure;
    ContentUnavailableView* m_empty;
    SegmentListModel* m_listModel;
    SegmentListView* m_list;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace Tallyloom
