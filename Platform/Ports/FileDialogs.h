#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace Platform {

// What an open or save panel shows.
struct FileDialogRequest {
    QString title;
    // The folder it starts in; empty for the platform's choice.
    QString directory;
    // Qt name filters ("Audio (*.mp3 *.m4a)"); empty for every file.
    QStringList nameFilters;
    // The proposed file name of a save panel.
    QString suggestedName;
    // The extension a save panel adds to a name typed without one (no dot), before it asks
    // whether to replace an existing file, so the file it asks about is the file written.
    QString defaultSuffix;
    // The text of the button that accepts ("Export"); empty for the platform's own.
    QString acceptLabel;
    // The window the panel belongs to (none: application-modal).
    QWidget* parent = nullptr;
};

// Open and save panels, behind an interface so that tests answer them without a window.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file, or none when the user cancelled.
    virtual std::optional<QString> openFile(const FileDialogRequest& request) = 0;
    // The chosen files; empty when the user cancelled.
    virtual QStringList openFiles(const FileDialogRequest& request) = 0;
    virtual std::optional<QString> saveFile(const FileDialogRequest& request) = 0;
    virtual std::optional<QString> chooseFolder(const FileDialogRequest& request) = 0;
};

} // namespace Platform
