#pragma once

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace TestSupport {

// Where a launch of the real program lives in a test: a home of its own (its data, config and
// cache folders inside it), the session bus at `busAddress` (an address where none listens: no
// bus), and no display.
inline QProcessEnvironment launchEnvironment(const QString& home, const QString& busAddress)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// What the launched program says on its standard error until it says `text` or ends.
inline QString saidUntil(QProcess& launched, const QString& text)
{
    QString said;
    spinUntil(
        [&] {
            said += QString::fromLocal8Bit(launched.readAllStandardError());
            return said.contains(text) || launched.state() == QProcess::NotRunning;
        },
        120000);
    return said;
}

// Whether the process holds the lock of the library in `libraryRoot`, as the system's table of
// locks tells. The lock file itself is not asked, so a launch asking for it meanwhile is not
// turned away.
inline bool holdsLibrary(qint64 pid, const QString& libraryRoot)
{
    struct stat lockFile {};
    if (::stat(QFile::encodeName(QDir(libraryRoot).filePath(QStringLiteral("Wavelore.lock"))).constData(), &lockFile) !=
        0) {
        return false;
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return false;
    }
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the holder's pid, then the file's device
    // and inode.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[4].toLongLong() == pid &&
            fields[5].mid(fields[5].lastIndexOf(':') + 1).toULongLong() == quint64(lockFile.st_ino)) {
            return true;
        }
    }
    return false;
}

// Asks the launched program, which owns its name on the bus, to come forward (`activation`), as a
// later launch does, and ends it with a termination signal, as a logout does: it must end at once
// and cleanly. A program still waiting for its library answers too, so the ask waits until the
// program holds the library in `libraryRoot` (when given); the answer then comes once its event
// loop runs with its handlers in place.
inline void raiseThenTerminate(QProcess& launched, QDBusConnection& caller, const QDBusMessage& activation,
                               const QString& libraryRoot = {})
{
    if (!libraryRoot.isEmpty()) {
        ASSERT_TRUE(spinUntil(
            [&] { return launched.state() == QProcess::NotRunning || holdsLibrary(launched.processId(), libraryRoot); },
            120000))
            << "the program never took its library";
        ASSERT_NE(launched.state(), QProcess::NotRunning) << launched.readAllStandardError().toStdString();
    }
    const QDBusMessage answer = caller.call(activation, QDBus::Block, 120000);
    ASSERT_NE(answer.type(), QDBusMessage::ErrorMessage) << answer.errorMessage().toStdString();
    launched.terminate();
    ASSERT_TRUE(spinUntil([&] { return launched.state() == QProcess::NotRunning; }, 120000))
        << "the program waited for something after the signal";
    EXPECT_EQ(launched.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launched.exitCode(), 0) << launched.readAllStandardError().toStdString();
}

} // namespace TestSupport
