/*
 * Opens, finds and closes windows by identifier and key, so that asking twice for the same thing
 * fronts one window instead of making two. An identifier must be registered before openWindow()
 * can use it. The caller's value is turned into a key, the key is looked up among the open
 * windows, and the factory runs only when none matches. Windows delete themselves on closing, so
 * their guarded pointers turn null and the next opening sweeps them out.
 */
#include "Wavelore/App/AppWindowRegistry.h"

#include "Platform/Log.h"
#include "Platform/Widgets/DesktopConventions.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>

#include <algorithm>

namespace Wavelore {

// Registering an identifier again replaces all of its settings: the removing branches drop an
// earlier key function or close-key exception. Windows already open stay as they are.
void AppWindowRegistry::registerWindow(const QString& id, Factory factory, KeyFunction key, CloseKeys closeKeys)
{
    m_factories.insert(id, std::move(factory));
    if (closeKeys == CloseKeys::windowsOwn) {
        m_ownCloseKeys.insert(id);
    } else {
        m_ownCloseKeys.remove(id);
    }
    if (key) {
        m_keys.insert(id, std::move(key));
    } else {
        m_keys.remove(id);
    }
}

QVariant AppWindowRegistry::keyOf(const QString& id, const QVariant& value) const
{
    const auto key = m_keys.constFind(id);
    return key == m_keys.constEnd() ? value : (*key)(value);
}

// Keys are matched by QVariant's equality, so a custom type used as a key needs a working
// comparison.
QWidget* AppWindowRegistry::openWidget(const QString& id, const QVariant& key) const
{
    for (const Open& open : m_open) {
        if (open.widget && open.id == id && open.value == key) {
            return open.widget;
        }
    }
    return nullptr;
}

QWidget* AppWindowRegistry::window(const QString& id, const QVariant& value) const
{
    return openWidget(id, keyOf(id, value));
}

namespace {
// What a window manager's frame adds: a title bar above, a thin border elsewhere.
constexpr int kTitleBarAllowance = 32;
constexpr int kBorderAllowance = 8;
} // namespace

// For an available area of 1920 by 1080 at the origin, the inner area is 1904 by 1040 at (8, 32).
// A window of 800 by 600 keeps its size and lands at (560, 252). With a minimum width of 2000,
// centring would put the left edge at -40, so it is moved to 8 and the window runs over on the
// right.
QRect AppWindowRegistry::placedWithin(QSize size, QSize minimum, const QRect& available)
{
    const QRect inner = available.adjusted(kBorderAllowance, kTitleBarAllowance, -kBorderAllowance, -kBorderAllowance);
    // The minimum is applied last, so it wins over the space available.
    const QSize fitted(std::max(minimum.width(), std::min(size.width(), inner.width())),
                       std::max(minimum.height(), std::min(size.height(), inner.height())));
    QRect placed(QPoint(0, 0), fitted);
    placed.moveCenter(inner.center());
    // A window larger than the screen even at its minimum keeps its top left corner visible.
    placed.moveLeft(std::max(placed.left(), inner.left()));
    placed.moveTop(std::max(placed.top(), inner.top()));
    return placed;
}

void AppWindowRegistry::placeOnScreen(QWidget& widget)
{
    // This is null when the pointer is over no screen. If the later choices fail too, the window
    // keeps the geometry it has.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen && QApplication::activeWindow()) {
        screen = QApplication::activeWindow()->screen();
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    // The size show() would give a window its factory did not size; a plain widget has no
    // size hint and keeps its default size.
    if (!widget.testAttribute(Qt::WA_Resized)) {
        widget.adjustSize();
    }
    const QSize minimum = widget.minimumSize().expandedTo(widget.minimumSizeHint());
    widget.setGeometry(placedWithin(widget.size(), minimum, screen->availableGeometry()));
}

void AppWindowRegistry::openWindow(const QString& id, const QVariant& value)
{
    m_open.erase(std::remove_if(m_open.begin(), m_open.end(), [](const Open& open) { return !open.widget; }),
                 m_open.end());
    const auto factory = m_factories.constFind(id);
    if (factory == m_factories.constEnd()) {
        qCWarning(lcWavelore) << "Wavelore open window failed for" << id << ": no such window";
        return;
    }
    const QVariant key = keyOf(id, value);
    // A key function that turns a given value into nothing refuses the request. A call without a
    // value passes, for windows that need none.
    if (value.isValid() && !key.isValid()) {
        qCWarning(lcWavelore) << "Wavelore open window failed for" << id << ": nothing to show for" << value;
        return;
    }
    QWidget* widget = openWidget(id, key);
    if (!widget) {
        widget = (*factory)(key);
        if (!widget) {
            return;
        }
        widget->setAttribute(Qt::WA_DeleteOnClose);
        m_open.append({id, key, widget});
        // A factory may return a widget embedded in another, which gets neither a place on the
        // screen nor the window keys.
        if (widget->isWindow()) {
            placeOnScreen(*widget);
            if (!m_ownCloseKeys.contains(id)) {
                Platform::closeOnStandardKeys(*widget);
            }
            if (m_quit) {
                Platform::quitOnStandardKeys(*widget, m_quit);
            }
        }
    }
    widget->show();
    // Clears only the minimized bit, so a maximized window comes back maximized.
    widget->setWindowState((widget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    widget->raise();
    widget->activateWindow();
}

// True means that a window was found and asked, even if it refused to close. Only the first match
// is asked, and returning at once avoids walking on through a list that close() may have changed.
bool AppWindowRegistry::closeWindow(const QString& id)
{
    for (const Open& open : m_open) {
        if (open.widget && open.id == id) {
            open.widget->close();
            return true;
        }
    }
    return false;
}

void AppWindowRegistry::deleteAll()
{
    // The list is emptied first, so code run by a window's destructor finds nothing open here. A
    // window destroyed along with an earlier one reads as null, and deleting null does nothing.
    const QList<Open> open = std::exchange(m_open, {});
    for (const Open& window : open) {
        delete window.widget.data();
    }
}

} // namespace Wavelore
