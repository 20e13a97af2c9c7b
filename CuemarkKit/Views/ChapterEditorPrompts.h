#pragma once

#include <QString>

class QWidget;

namespace Cuemark {

// The questions and alerts of the chapter editor window, behind an interface so that tests
// answer them without a modal dialog.
class ChapterEditorPrompts {
public:
    enum class CloseChoice { Save, DontSave, Cancel };

    virtual ~ChapterEditorPrompts() = default;
    // An alert with the title, the message and one "OK" button.
    virtual void showError(QWidget* parent, const QString& title, const QString& message) = 0;
    // Asked when a window with unsaved edits closes.
    virtual CloseChoice askToSaveChanges(QWidget* parent, const QString& fileName) = 0;
    // Asked when another program changed the file on disk after it was opened; true saves anyway.
    // With `keepsItsAudio` the save writes the chapters into the file as the other program left
    // it; without, it puts back the audio as it was when the file was opened.
    virtual bool confirmOverwriteChangedFile(QWidget* parent, const QString& fileName, bool keepsItsAudio) = 0;
    // Asked when a save would replace a file the save panel did not ask about; true replaces it.
    virtual bool confirmReplaceExistingFile(QWidget* parent, const QString& fileName) = 0;
};

// The desktop's message boxes.
class DialogChapterEditorPrompts final : public ChapterEditorPrompts {
public:
    void showError(QWidget* parent, const QString& title, const QString& message) override;
    CloseChoice askToSaveChanges(QWidget* parent, const QString& fileName) override;
    bool confirmOverwriteChangedFile(QWidget* parent, const QString& fileName, bool keepsItsAudio) override;
    bool confirmReplaceExistingFile(QWidget* parent, const QString& fileName) override;
};

} // namespace Cuemark
