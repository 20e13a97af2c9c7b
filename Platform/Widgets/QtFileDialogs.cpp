#include "Platform/Widgets/QtFileDialogs.h"

#include <QDir>
#include <QFileDialog>

namespace Platform {

namespace {

QString filterText(const FileDialogRequest& request)
{
    return request.nameFilters.join(QStringLiteral(";;"));
}

// A panel given no folder would start in the program's working folder (the source tree, for a
// program started from it); the home folder is where a person looks first.
QString startFolder(const FileDialogRequest& request)
{
    return request.directory.isEmpty() ? QDir::homePath() : request.directory;
}

std::optional<QString> chosen(const QString& path)
{
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace

std::optional<QString> QtFileDialogs::openFile(const FileDialogRequest& request)
{
    return chosen(QFileDialog::getOpenFileName(request.parent, request.title, startFolder(request), filterText(request)));
}

QStringList QtFileDialogs::openFiles(const FileDialogRequest& request)
{
    return QFileDialog::getOpenFileNames(request.parent, request.title, startFolder(request), filterText(request));
}

std::optional<QString> QtFileDialogs::saveFile(const FileDialogRequest& request)
{
    QString start = startFolder(request);
    if (!request.suggestedName.isEmpty()) {
        start = QDir(start).filePath(request.suggestedName);
    }
    // An instance rather than the static call, which has no default suffix: a name typed
    // without an extension would otherwise get it only after the panel checked for an existing
    // file, and replace that file unasked.
    QFileDialog dialog(request.parent, request.title, start, filterText(request));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return chosen(dialog.selectedFiles().constFirst());
}

std::optional<QString> QtFileDialogs::chooseFolder(const FileDialogRequest& request)
{
    return chosen(QFileDialog::getExistingDirectory(request.parent, request.title, startFolder(request)));
}

} // namespace Platform
