#include "Platform/Widgets/DesktopConventions.h"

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

} // namespace Platform
