#include "Platform/Widgets/DesktopConventions.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace Platform {

QString literalMenuText(const QString& text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QList<QKeySequence> standardKeys(QKeySequence::StandardKey key, const QKeySequence& linuxKeys)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    if (keys.isEmpty() && !linuxKeys.isEmpty()) {
        keys.append(linuxKeys);
    }
    return keys;
}

QList<QKeySequence> closeWindowKeys()
{
    QList<QKeySequence> keys = standardKeys(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W));
    keys.append(QKeySequence(Qt::Key_Escape));
    return keys;
}

namespace {

// Set on a window whose close keys closeOnStandardKeys() added.
constexpr char kClosesOnStandardKeys[] = "closesOnStandardKeys.window";

// While a pop-up is open over such a window (a list's drop-down, a field's menu or suggestions,
// a calendar), the close keys are the pop-up's: Esc and Ctrl+W close the pop-up and leave the
// window, and whatever was typed in it, as they were. The window's shortcut would otherwise take
// the key first: a shortcut is looked up before the key reaches the pop-up, and some pop-ups
// close on Esc while it is looked up without claiming the key.
class PopUpsTakeCloseKeys final : public QObject {
public:
    using QObject::QObject;

    // One for the whole application, made with the first window that closes on the keys.
    static void ensureInstalled()
    {
        static QPointer<PopUpsTakeCloseKeys> installed;
        if (!installed && qApp) {
            installed = new PopUpsTakeCloseKeys(qApp);
            qApp->installEventFilter(installed);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            takeForPopUp(watched, *static_cast<QKeyEvent*>(event));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The window a pop-up drops from: that of its list, button or field (suggestions have no
    // parent, only the field they serve), below any menu it is a submenu of.
    static QWidget* windowBelow(QWidget& popUp)
    {
        QWidget* window = &popUp;
        while (window && window->windowType() == Qt::Popup) {
            QWidget* from = window->parentWidget() ? window->parentWidget() : window->focusProxy();
            window = from ? from->window() : nullptr;
        }
        return window ? window : QApplication::activeWindow();
    }

    static void takeForPopUp(QObject* watched, QKeyEvent& key)
    {
        QWidget* popUp = QApplication::activePopupWidget();
        auto* target = qobject_cast<QWidget*>(watched);
        if (!popUp || !target) {
            return;
        }
        QWidget* window = windowBelow(*popUp);
        if (!window || !window->property(kClosesOnStandardKeys).toBool()) {
            return;
        }
        // Only as the key is offered to the pop-up itself (or to the field whose suggestions it
        // shows): not again while the question travels on to other widgets.
        if (target != popUp && !popUp->isAncestorOf(target) && target != popUp->focusProxy()) {
            return;
        }
        if (!closeWindowKeys().contains(QKeySequence(key.keyCombination()))) {
            return;
        }
        // Claimed, the key goes to the pop-up as a key press, which closes it on Esc as every
        // pop-up does; on Ctrl+W a pop-up does nothing, so it is closed here.
        key.accept();
        if (!key.matches(QKeySequence::Cancel)) {
            popUp->close();
        }
    }
};

} // namespace

namespace {

// Gives the window those keys for `act`, except the keys one of its own actions or shortcuts
// already takes.
void addWindowKeys(QWidget& window, const QList<QKeySequence>& keys, const std::function<void()>& act)
{
    QList<QKeySequence> taken;
    for (const QAction* action : window.findChildren<QAction*>()) {
        taken.append(action->shortcuts());
    }
    for (const QAction* action : window.actions()) {
        taken.append(action->shortcuts());
    }
    for (const QShortcut* shortcut : window.findChildren<QShortcut*>()) {
        taken.append(shortcut->keys());
    }
    for (const QKeySequence& key : keys) {
        if (taken.contains(key)) {
            continue;
        }
        auto* shortcut = new QShortcut(key, &window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, act);
    }
}

} // namespace

void closeOnStandardKeys(QWidget& window)
{
    window.setProperty(kClosesOnStandardKeys, true);
    PopUpsTakeCloseKeys::ensureInstalled();
    addWindowKeys(window, closeWindowKeys(), [&window] { window.close(); });
}

QList<QKeySequence> quitKeys()
{
    // Not every platform theme binds the standard Quit key; Linux desktops quit with Ctrl+Q.
    return standardKeys(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void quitOnStandardKeys(QWidget& window, std::function<void()> quit)
{
    addWindowKeys(window, quitKeys(), quit);
}

} // namespace Platform
