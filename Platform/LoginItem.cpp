/*
 * Turns start at login on and off through one desktop entry file, whose path is built from the
 * autostart folder and the desktop id. No state is cached: the enabled check parses the file
 * afresh on each call, and switching writes or deletes it, so changes made by the desktop session
 * are seen. The entry text is generated whole, with the executable path escaped for the Exec line.
 */
#include "Platform/LoginItem.h"

#include "Platform/AtomicFile.h"
#include "Platform/Error.h"
#include "Platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Platform {

namespace {

// One argument of an Exec line: always double-quoted, with the characters that stay special
// inside quotes escaped by a backslash; every backslash is then doubled once more because the
// value's string escapes are undone before the quoting is read.
QString quotedExecArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case u'"':
        case u'`':
        case u'$':
            // Two backslashes go before the character: a quote becomes \\" in the file, \" once
            // the string escapes are undone, and a plain quote after the quoting is read.
            quoted += QStringLiteral("\\\\") + c;
            break;
        case u'\\':
            // One backslash becomes four, which the two readings halve to two and then to one.
            quoted += QStringLiteral("\\\\\\\\");
            break;
        // A single percent sign starts a field code in an Exec line; doubled, it stands for
        // itself.
        case u'%':
            quoted += QStringLiteral("%%");
            break;
        case u'\n':
            quoted += QStringLiteral("\\n");
            break;
        case u'\t':
            quoted += QStringLiteral("\\t");
            break;
        case u'\r':
            quoted += QStringLiteral("\\r");
            break;
        default:
            quoted += c;
        }
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool isFalse(const QString& value)
{
    return value.trimmed() == QLatin1String("false");
}

bool isTrue(const QString& value)
{
    return value.trimmed() == QLatin1String("true");
}

} // namespace

LoginItem LoginItem::forThisApplication()
{
    return LoginItem(configHome() + QStringLiteral("/autostart"), QStringLiteral("wavelore"),
                     QCoreApplication::applicationFilePath());
}

LoginItem::LoginItem(QString autostartFolder, QString desktopId, QString executablePath)
    : m_autostartFolder(std::move(autostartFolder)), m_desktopId(std::move(desktopId)),
      m_executablePath(std::move(executablePath))
{
}

QString LoginItem::entryPath() const
{
    return m_autostartFolder + QLatin1Char('/') + m_desktopId + QStringLiteral(".desktop");
}

QByteArray LoginItem::entryContents() const
{
    // Both values go into one arg() call, which fills the places in a single pass. Chained calls
    // would take a "%2" inside the executable path for the icon's place.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Wavelore\n"
                                        "Comment=Keeps your private podcast feeds reachable\n"
                                        "Exec=%1\n"
                                        "Icon=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(quotedExecArgument(m_executablePath), m_desktopId);
    return text.toUtf8();
}

bool LoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    bool inMainGroup = false;
    bool sawMainGroup = false;
    while (!file.atEnd()) {
        // Trimming also drops the line end that readLine() keeps, so the group header below can be
        // compared exactly.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Each header decides afresh whether the keys after it count, so Hidden=true in
            // another group has no effect.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1);
        // Either mark alone switches the entry off. A missing key leaves it on, as does any value
        // other than the exact lower-case word.
        if ((key == QLatin1String("Hidden") && isTrue(value))
            || (key == QLatin1String("X-GNOME-Autostart-enabled") && isFalse(value))) {
            return false;
        }
    }
    // An empty file, or one without the main group, counts as disabled.
    return sawMainGroup;
}

void LoginItem::setEnabled(bool enabled) const
{
    const QString path = entryPath();
    if (enabled) {
        if (!QDir().mkpath(m_autostartFolder) || !QFileInfo(m_autostartFolder).isDir()) {
            throw waveloreError(QStringLiteral("The folder %1 could not be created.").arg(m_autostartFolder));
        }
        // The whole entry is replaced, so a Hidden=true written by the session disappears and
        // isEnabled() turns true again.
        writeFileAtomically(path, entryContents());
        return;
    }
    QFile file(path);
    // remove() fails for a file that does not exist, so absence is handled first as the state
    // already wanted.
    if (!file.exists()) {
        return;
    }
    if (!file.remove()) {
        throw waveloreError(QStringLiteral("%1 could not be removed: %2").arg(path, file.errorString()));
    }
}

} // namespace Platform
