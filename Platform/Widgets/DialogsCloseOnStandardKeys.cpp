#include "Platform/Widgets/DialogsCloseOnStandardKeys.h"

#include "Platform/Widgets/DesktopConventions.h"

#include <QDialog>
#include <QEvent>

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
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Platform
