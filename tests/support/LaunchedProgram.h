#pragma once

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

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

// Asks the launched program, which owns its name on the bus, to come forward (`activation`), as a
// later launch does: the answer comes once its event loop runs with its handlers in place. Then
// ends it with a termination signal, as a logout does: it must end at once and cleanly.
inline void raiseThenTerminate(QProcess& launched, QDBusConnection& caller, const QDBusMessage& activation)
{
    const QDBusMessage answer = caller.call(activation, QDBus::Block, 120000);
    ASSERT_NE(answer.type(), QDBusMessage::ErrorMessage) << answer.errorMessage().toStdString();
    launched.terminate();
    ASSERT_TRUE(spinUntil([&] { return launched.state() == QProcess::NotRunning; }, 120000))
        << "the program waited for something after the signal";
    EXPECT_EQ(launched.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launched.exitCode(), 0) << launched.readAllStandardError().toStdString();
}

} // namespace TestSupport
