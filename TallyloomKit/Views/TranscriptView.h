#pragma once

#include <QPointer>
#include <QWidget>

class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace Tallyloom {

class ContentUnavailableView;
class GenerateChapterViewModel;
class SearchableSegmentList;

// The transcript column of the chapter-generator window: progress while transcribing, the
// searchable list, or the failure with a way to try again.
class TranscriptView : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptView(GenerateChapterViewModel* model, QWidget* parent = nullptr);

    QPushButton* transcribeButton() const { return m_transcribe; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* showChaptersButton() const { return m_showChapters; }
    QProgressBar* progressBar() const { return m_progress; }
    SearchableSegmentList* list() const { return m_list; }
    ContentUnavailableView* failure() const { return m_failure; }
    QPushButton* importButton() const { return m_import; }
    // The body shown now: the list or the failure.
    QWidget* currentBody() const;

private:
    void bindTranscriber();
    void refresh();

    QPointer<GenerateChapterViewModel> m_model;
    QPushButton* m_transcribe;
    QPushButton* m_copy;
    QPushButton* m_showChapters;
    QStackedWidget* m_body;
    QWidget* m_content;
    QProgressBar* m_progress;
    SearchableSegmentList* m_list;
    ContentUnavailableView* m_failure;
    QPushButton* m_tryAgain;
    QPushButton* m_import;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace Tallyloom
