/*
 * Supplies the prompt that asks through a modal warning box and blocks until it is answered.
 */
#include "Wavelore/Views/Shared/Confirmation.h"

#include <QMessageBox>
#include <QPushButton>

namespace Wavelore {

ConfirmPrompt messageBoxPrompt()
{
    return [](QWidget* parent, const QString& title, const QString& message, const QString& action) {
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Cancel, parent);
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::WindowModal);
        QPushButton* confirm = box.addButton(action, QMessageBox::DestructiveRole);
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        // Escape or closing the box counts as Cancel, so only a click on the action button gives
        // true.
        return box.clickedButton() == confirm;
    };
}

} // namespace Wavelore
