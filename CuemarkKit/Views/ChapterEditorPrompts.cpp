/*
 * Asks the editor window's questions in modal message boxes and turns the clicked button into an
 * answer. Each box runs its own event loop through exec(), so other events are handled while it is
 * open and a caller has to check that its window still exists afterwards. The two questions about
 * overwriting a file share confirmDestructive; the one about unsaved changes has three answers and
 * builds its own box.
 */
#include "CuemarkKit/Views/ChapterEditorPrompts.h"

#include <QMessageBox>
#include <QPushButton>

namespace Cuemark {

namespace {

// A question whose yes loses something: Cancel is the default and the Escape answer.
bool confirmDestructive(QWidget* parent, const QString& title, const QString& text, const QString& details,
                        const QString& action)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    // Left to itself Qt guesses the format, and a file name that looks like markup would be shown
    // as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(details);
    QPushButton* yes = box.addButton(action, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Only a click on the action itself is a yes; Escape comes back as the Cancel button.
    return box.clickedButton() == yes;
}

} // namespace

void DialogChapterEditorPrompts::showError(QWidget* parent, const QString& title, const QString& message)
{
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    // As the box's single button it also answers Escape.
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
    // Save is the default here, unlike the default in confirmDestructive, because it is the answer
    // that keeps the edits.
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) {
        return CloseChoice::Save;
    }
    // Whatever is neither Save nor Don’t Save counts as Cancel, the answer that loses nothing.
    return box.clickedButton() == discard ? CloseChoice::DontSave : CloseChoice::Cancel;
}

bool DialogChapterEditorPrompts::confirmOverwriteChangedFile(QWidget* parent, const QString& fileName,
                                                             bool keepsItsAudio)
{
    // keepsItsAudio only picks the explanation shown; how the file is written is settled by the
    // caller.
    return confirmDestructive(
        parent, QStringLiteral("File Changed"),
        QStringLiteral("“%1” was changed by another program after it was opened.").arg(fileName),
        keepsItsAudio ? QStringLiteral("Saving writes your chapters into the file as the other program left it: its "
                                       "audio stays, and the chapters it wrote are replaced by yours.")
                      : QStringLiteral("Saving replaces the file with the audio as it was when you opened it, "
                                       "and the other program’s changes are lost."),
        QStringLiteral("Save Anyway"));
}

bool DialogChapterEditorPrompts::confirmReplaceExistingFile(QWidget* parent, const QString& fileName)
{
    return confirmDestructive(parent, QStringLiteral("Replace File"),
                              QStringLiteral("“%1” already exists. Do you want to replace it?").arg(fileName), {},
                              QStringLiteral("Replace"));
}

} // namespace Cuemark
