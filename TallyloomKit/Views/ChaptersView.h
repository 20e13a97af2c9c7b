#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace Platform {
class ContentUnavailableView;
}

namespace Tallyloom {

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
    // Says when the chapters stay out of the media file, and where the file's are changed.
    QLabel* fileChaptersNote() const { return m_note; }
    // Says when the chapters changed elsewhere under edits not saved yet, which are kept.
    QLabel* changedNote() const { return m_changedNote; }
    QPushButton* generateButton() const { return m_generate; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* hideButton() const { return m_hide; }
    Platform::ContentUnavailableView* generating() const { return m_generating; }
    Platform::ContentUnavailableView* failure() const { return m_failure; }
    Platform::ContentUnavailableView* empty() const { return m_empty; }
    SegmentListView* list() const { return m_list; }
    QWidget* currentBody() const;

private:
    void bind();
    void refresh();

    QPointer<GenerateChapterViewModel> m_model;
    QLabel* m_count;
    QLabel* m_note;
    QLabel* m_changedNote;
    QPushButton* m_generate;
    QPushButton* m_copy;
    QPushButton* m_hide;
    QStackedWidget* m_body;
    Platform::ContentUnavailableView* m_generating;
    Platform::ContentUnavailableView* m_failure;
    Platform::ContentUnavailableView* m_empty;
    SegmentListModel* m_listModel;
    SegmentListView* m_list;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace Tallyloom
