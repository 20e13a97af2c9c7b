#include "Platform/Widgets/DialogsCloseOnStandardKeys.h"

#include "Platform/Widgets/DesktopConventions.h"

#include <QDialog>
#include <QEvent>
#include <QMessageBox>

namespace Platform {

namespace {
// Set once a dialog has its keys, so showing it again adds none.
constexpr char kHasCloseKeys[] = "closesOnStandardKeys";
} // namespace

DialogsCloseOnStandardKeys::DialogsCloseOnStandardKeys(QObject* parent) : QObject(parent) {}

bool DialogsCloseOnStandardKeys::eventFilter(QObject* watched, QEvent* event)
{
    // On its first showing the dialog has all its own actions, whose keys stay theirs.
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && dialog->isWindow() && !dialog->property(kHasCloseKeys).toBool()) {
            dialog->setProperty(kHasCloseKeys, true);
            closeOnStandardKeys(*dialog);
            // A message is answered before anything else, the quit question among them; a sheet
            // is a window of the program like the others.
            if (m_quit && dialog->windowModality() == Qt::WindowModal && !qobject_cast<QMessageBox*>(dialog)) {
                quitOnStandardKeys(*dialog, m_quit);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Platform
