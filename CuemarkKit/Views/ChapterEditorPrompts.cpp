#include "CuemarkKit/Views/ChapterEditorPrompts.h"

#include <QMessageBox>
#include <QPushButton>

namespace Cuemark {

void DialogChapterEditorPrompts::showError(QWidget* parent, const QString& title, const QString& message)
{
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box.exec();
}

ChapterEditorPrompts::CloseChoice DialogChapterEditorPrompts::askToSaveChanges(QWidget* parent,
                                                                               const QString& fileName)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Save Changes"),
                    QStringLiteral("Do you want to save the changes made to “%1”?").arg(fileName),
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Your changes will be lost if you don’t save them."));
    QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("Don’t Save"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) {
        return CloseChoice::Save;
    }
    return box.clickedButton() == discard ? CloseChoice::DontSave : CloseChoice::Cancel;
}

bool DialogChapterEditorPrompts::confirmOverwriteChangedFile(QWidget* parent, const QString& fileName)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("File Changed"),
                    QStringLiteral("“%1” was changed by another program after it was opened.").arg(fileName),
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Saving replaces the file with the audio as it was when you opened it, "
                                          "and the other program’s changes are lost."));
    QPushButton* overwrite = box.addButton(QStringLiteral("Save Anyway"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == overwrite;
}

} // namespace Cuemark
