#pragma once

#include "support/TestSupport.h"
#include "support/OwnedProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace TestSupport {

// A session bus of a test's own, made by dbus-run-session. Its child prints the bus's address
// and then becomes the Python program given (for example a python3-dbusmock server), or,
// without one, waits until the bus is ended.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QStringList& pythonArguments = {})
    {
        const QString script = pythonArguments.isEmpty()
                                   ? QStringLiteral("import os, sys; print(os.environ['DBUS_SESSION_BUS_ADDRESS'], "
                                                    "flush=True); sys.stdin.read()")
                                   : QStringLiteral("import os, sys; print(os.environ['DBUS_SESSION_BUS_ADDRESS'], "
                                                    "flush=True); os.execv(sys.executable, [sys.executable] + "
                                                    "sys.argv[1:])");
        m_session.setProgram(QStringLiteral("dbus-run-session"));
        m_session.setArguments(QStringList{QStringLiteral("--"), python3(), QStringLiteral("-c"), script} +
                               pythonArguments);
        if (!pythonArguments.isEmpty()) {
            m_session.setStandardInputFile(QProcess::nullDevice());
        }
        m_session.start();
        if (!m_session.waitForStarted(10000)) {
            return;
        }
        spinUntil([this] { return m_session.canReadLine() || m_session.state() == QProcess::NotRunning; }, 60000);
        m_address = QString::fromUtf8(m_session.readLine()).trimmed();
    }
    ~PrivateSessionBus()
    {
        m_session.closeWriteChannel();
        m_session.terminate();
        if (!m_session.waitForFinished(10000)) {
            m_session.kill();
            m_session.waitForFinished(5000);
        }
    }

    // Empty when the bus did not start.
    const QString& address() const { return m_address; }
    bool isRunning() const { return !m_address.isEmpty() && m_session.state() == QProcess::Running; }

private:
    TestSupport::OwnedProcess m_session;
    QString m_address;
};

} // namespace TestSupport
