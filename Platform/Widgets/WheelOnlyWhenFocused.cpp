#include "Platform/Widgets/WheelOnlyWhenFocused.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>

namespace Platform {

namespace {

bool isValueControl(const QObject* object)
{
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object);
}

} // namespace

WheelOnlyWhenFocused::WheelOnlyWhenFocused(QObject* parent) : QObject(parent) {}

bool WheelOnlyWhenFocused::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Polish && isValueControl(watched)) {
        // The wheel must not hand them the focus either, which a wheel focus policy would.
        auto* control = static_cast<QWidget*>(watched);
        if (control->focusPolicy() == Qt::WheelFocus) {
            control->setFocusPolicy(Qt::StrongFocus);
        }
    } else if (event->type() == QEvent::Wheel && isValueControl(watched) &&
               !static_cast<QWidget*>(watched)->hasFocus()) {
        // Ignored and held back, the event goes on to the parents: the scroll area scrolls.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Platform
