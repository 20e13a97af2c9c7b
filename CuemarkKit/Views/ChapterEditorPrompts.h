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
    // Asked when the file was changed on disk after it was opened; true replaces it anyway.
    virtual bool confirmOverwriteChangedFile(QWidget* parent, const QString& fileName) = 0;
};

// The desktop's message boxes.
class DialogChapterEditorPrompts final : public ChapterEditorPrompts {
public:
    void showError(QWidget* parent, const QString& title, const QString& message) override;
    CloseChoice askToSaveChanges(QWidget* parent, const QString& fileName) override;
    bool confirmOverwriteChangedFile(QWidget* parent, const QString& fileName) override;
};

} // namespace Cuemark
