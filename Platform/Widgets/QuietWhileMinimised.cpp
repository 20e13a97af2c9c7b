/*
 * Watches window state changes and sends made-up focus events to a window's focused widget:
 * FocusOut on minimising, FocusIn on return. The list m_resting links the two, holding the window
 * and its widget in between. Sent this way, the events leave Qt's own record of the focus where it
 * was.
 */
#include "Platform/Widgets/QuietWhileMinimised.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QWidget>

namespace Platform {

bool isOnScreen(const QWidget& widget)
{
    return widget.isVisible() && !widget.window()->isMinimized();
}

QuietWhileMinimised::QuietWhileMinimised(QObject* parent) : QObject(parent) {}

bool QuietWhileMinimised::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::WindowStateChange || !watched->isWidgetType()) {
        return QObject::eventFilter(watched, event);
    }
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow()) {
        return QObject::eventFilter(watched, event);
    }
    // Drops pairs whose window or widget has been destroyed, so the widget taken from the list
    // below can be used without a null check.
    m_resting.removeIf([](const auto& resting) { return resting.first.isNull() || resting.second.isNull(); });
    if (window->isMinimized()) {
        QWidget* focused = window->focusWidget();
        if (focused && focused->hasFocus()) {
            m_resting.append(qMakePair(QPointer<QWidget>(window), QPointer<QWidget>(focused)));
            QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QCoreApplication::sendEvent(focused, &out);
        }
    } else {
        // Runs from the end because takeAt() shifts later entries down; going forward would skip
        // the one after a removal.
        for (qsizetype i = m_resting.size() - 1; i >= 0; --i) {
            if (m_resting[i].first != window) {
                continue;
            }
            QWidget* focused = m_resting.takeAt(i).second;
            // Back only where the focus still is (a second word of it, from the window being
            // made active again, does no harm).
            if (focused->hasFocus()) {
                QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
                QCoreApplication::sendEvent(focused, &in);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Platform
