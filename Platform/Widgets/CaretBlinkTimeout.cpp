/*
 * Stops carets blinking after a stretch without input, by way of the application-wide cursor flash
 * time. Input seen by the filter restores the flash time and restarts a single-shot timer. When
 * that timer runs out, the current flash time is saved and replaced by 0.
 */
#include "Platform/Widgets/CaretBlinkTimeout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

#include <utility>

namespace Platform {

CaretBlinkTimeout::CaretBlinkTimeout(std::chrono::milliseconds blinkFor, QObject* parent) : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(blinkFor);
    connect(&m_quiet, &QTimer::timeout, this, &CaretBlinkTimeout::rest);
    m_quiet.start();
}

CaretBlinkTimeout::~CaretBlinkTimeout()
{
    wake();
}

bool CaretBlinkTimeout::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        wake();
        m_quiet.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretBlinkTimeout::wake()
{
    // The saved time is zeroed as it is handed over, so a repeated wake() does nothing.
    if (m_restingFlashTime > 0) {
        // Every caret shown starts blinking again at once.
        QGuiApplication::styleHints()->setCursorFlashTime(std::exchange(m_restingFlashTime, 0));
    }
}

void CaretBlinkTimeout::rest()
{
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    // A desktop that keeps carets still has nothing to stop.
    if (m_restingFlashTime > 0 || flashTime <= 0) {
        return;
    }
    // Kept before the 0 is set, which would otherwise erase the value wake() has to restore.
    m_restingFlashTime = flashTime;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

} // namespace Platform
