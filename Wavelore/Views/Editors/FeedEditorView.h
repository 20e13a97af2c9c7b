#pragma once

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QUuid>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Wavelore {

class AppController;
class DescriptionEditor;
class FeedEditorViewModel;
class LanguagePicker;

// The sheet that creates a feed or edits one: artwork, title, description, the podcast
// metadata and online hosting. It writes nothing until its confirmation button. An edited feed
// deleted while the sheet is up closes it.
class FeedEditorView : public QDialog {
    Q_OBJECT
public:
    // The sheet owns the model.
    FeedEditorView(AppController& controller, FeedEditorViewModel* model, QWidget* parent = nullptr);
    ~FeedEditorView() override;

    FeedEditorViewModel& model() const { return *m_model; }

    // The controls, for tests.
    QPushButton& chooseArtworkButton() const { return *m_choose; }
    QLabel& artworkPicture() const { return *m_picture; }
    QLineEdit& titleField() const { return *m_title; }
    // The description's editor, which lays out only the blocks in view.
    DescriptionEditor& descriptionField() const { return *m_description; }
    // Why the description was not saved; hidden otherwise.
    QLabel& descriptionStatus() const { return *m_descriptionStatus; }
    QLineEdit& authorField() const { return *m_author; }
    QComboBox& categoryPicker() const { return *m_category; }
    QComboBox& typePicker() const { return *m_type; }
    LanguagePicker& languagePicker() const { return *m_language; }
    QCheckBox& hostOnlineToggle() const { return *m_online; }
    QPushButton& confirmButton() const { return *m_confirm; }
    QPushButton& cancelButton() const { return *m_cancel; }

    // Creates or saves the feed and closes; what the confirmation button does. An edited
    // description is first written on the thread pool, one typed into while it loaded first
    // loads, and one into which a long paste goes first takes the whole of it: the sheet takes
    // no edit meanwhile. When the description cannot be written the sheet stays open and says
    // why.
    void confirm();
    bool isSaving() const { return m_saving; }

    // Closes without saving, except while saving.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showWholeDescription();
    void writeDescriptionOrCommit();
    void commitAndClose();
    void showDescriptionNotSaved(const QString& reason);
    void setSaving(bool saving);
    void refresh();
    void showArtwork();
    // Reads the feed's stored artwork again; only when the feed itself changed, never per edit.
    void loadStoredArtwork();
    QPixmap placeholder(int side, qreal devicePixelRatio) const;

    AppController& m_controller;
    FeedEditorViewModel* m_model;
    QPushButton* m_choose;
    QLabel* m_picture;
    QLineEdit* m_title;
    DescriptionEditor* m_description;
    QLabel* m_descriptionStatus;
    bool m_saving = false;
    QLineEdit* m_author;
    QComboBox* m_category;
    QComboBox* m_type;
    LanguagePicker* m_language;
    QCheckBox* m_online;
    QPushButton* m_confirm;
    QPushButton* m_cancel;
    QImage m_storedArtwork;
    // Counts the reads of the stored picture, so that only the last one's result is shown.
    quint64 m_storedArtworkRequest = 0;
};

// Opens the feed editor for the feed as a window-modal sheet over `parent` (raising the one
// already open for it); none when the feed does not exist. It clears the controller's
// editingFeed on close when that names its feed.
FeedEditorView* openFeedEditor(QWidget* parent, AppController& controller, const QUuid& feedID);
// Opens the editor for a new feed, hosted by default when the "defaultFeedOnline" setting says
// so. It clears the controller's showingNewFeed on close.
FeedEditorView* openNewFeedEditor(QWidget* parent, AppController& controller);

} // namespace Wavelore
