#include "Platform/Widgets/DesktopConventions.h"

#include <QAction>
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

void closeOnStandardKeys(QWidget& window)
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
    for (const QKeySequence& key : closeWindowKeys()) {
        if (taken.contains(key)) {
            continue;
        }
        auto* shortcut = new QShortcut(key, &window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, &QWidget::close);
    }
}

} // namespace Platform
