#pragma once

#include <QDialog>
#include <QUuid>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QScrollArea;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Wavelore {

class AppController;
class DescriptionEditor;
class EpisodeEditorViewModel;
class LanguagePicker;

// The sheet that edits one episode: title, publication date, description, a video link for a
// local file, language, the podcast fields of an episode from a podcast feed, inclusion in the
// feed and automatic deletion. It writes nothing until Save, except "Reset Timer", which acts at
// once. It closes by itself when its episode is deleted.
class EpisodeEditorView : public QDialog {
    Q_OBJECT
public:
    // The model must be built for an episode of the controller's library; the sheet owns it.
    EpisodeEditorView(AppController& controller, EpisodeEditorViewModel* model, QWidget* parent = nullptr);
    ~EpisodeEditorView() override;

    EpisodeEditorViewModel& model() const { return *m_model; }

    // The controls, for tests.
    QLineEdit& titleField() const { return *m_title; }
    QDateEdit& publishedField() const { return *m_published; }
    // The description's editor, which lays out only the blocks in view.
    DescriptionEditor& descriptionEditor() const { return *m_description; }
    // What the sheet says of a description while a long one loads or is saved, or why it was not
    // saved; hidden otherwise.
    QLabel& descriptionStatus() const { return *m_descriptionStatus; }
    QLineEdit& youtubeField() const { return *m_youtube; }
    QLabel& youtubeProblem() const { return *m_youtubeProblem; }
    LanguagePicker& languagePicker() const { return *m_language; }
    QGroupBox& podcastSection() const { return *m_podcast; }
    QLineEdit& seasonField() const { return *m_season; }
    QCheckBox& includeInRSS() const { return *m_includeInRSS; }
    QCheckBox& autoDeleteToggle() const { return *m_autoDelete; }
    QLabel& expiresValue() const { return *m_expires; }
    QPushButton& resetTimerButton() const { return *m_resetTimer; }
    QLabel& autoDeleteFooter() const { return *m_footer; }
    QPushButton& saveButton() const { return *m_save; }
    QPushButton& cancelButton() const { return *m_cancel; }

    // Saves the edits and closes; what the Save button does. A description that changed is first
    // written on the thread pool, one typed into while it loaded first loads, and one into which
    // a long paste is being inserted first takes the whole of it: the sheet
    // says it is saving and takes no edit meanwhile, and closes once the edits are saved. When
    // the description cannot be written the sheet stays open, says why, and takes edits again.
    void save();
    bool isSaving() const { return m_saving; }

    // Closes without saving, except while saving.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showWholeDescription();
    void showDescriptionStatus();
    void saveDescriptionOrCommit();
    void commitAndClose();
    void showDescriptionNotSaved(const QString& reason);
    void openShowingTheWholeForm(QWidget& form, QScrollArea& scroll);
    void refresh();
    void resetTimer();
    void closeIfEpisodeIsGone();

    AppController& m_controller;
    EpisodeEditorViewModel* m_model;
    QLineEdit* m_title;
    QDateEdit* m_published;
    DescriptionEditor* m_description;
    QLabel* m_descriptionStatus;
    QScrollArea* m_form;
    bool m_saving = false;
    QString m_descriptionProblem; // why the last save did not write the description
    // Where the editor was when it let go of the document to save it: the cursor's anchor and
    // position, and the scroll bar's value. Numbers, since the document is written elsewhere.
    int m_savedAnchor = 0;
    int m_savedPosition = 0;
    int m_savedScroll = 0;
    QWidget* m_youtubeRow;
    QLineEdit* m_youtube;
    QLabel* m_youtubeProblem;
    LanguagePicker* m_language;
    QGroupBox* m_podcast;
    QLineEdit* m_season;
    QCheckBox* m_includeInRSS;
    QCheckBox* m_autoDelete;
    QLabel* m_expiresLabel;
    QLabel* m_expires;
    QPushButton* m_resetTimer;
    QLabel* m_footer;
    QPushButton* m_save;
    QPushButton* m_cancel;
};

// Opens the episode editor as a window-modal sheet over `parent` (raising the one already open
// for that episode) and gives it back; none when the episode does not exist. The sheet deletes
// itself when closed, and clears the controller's editingEpisode when that names its episode.
EpisodeEditorView* openEpisodeEditor(QWidget* parent, AppController& controller, const QUuid& episodeID);

} // namespace Wavelore
