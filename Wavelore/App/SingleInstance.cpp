#include "Wavelore/App/SingleInstance.h"

#include "Platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>

namespace Wavelore {

namespace {
// A busy first instance may take a while to answer; the later launch has nothing else to do.
constexpr int kActivateTimeoutMs = 10000;
} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    if (m_ownsName) {
        m_ownsName = false;
        m_bus.unregisterObject(kObjectPath);
        m_bus.unregisterService(kServiceName);
    }
}

QString SingleInstance::waitingText(const QString& reason)
{
    return QStringLiteral("The running Wavelore did not answer (%1). It may be closing. Waiting for it to close…")
        .arg(reason);
}

QString SingleInstance::activateHolder(const QString& holder)
{
    const QDBusMessage activate =
        QDBusMessage::createMethodCall(holder, kObjectPath, kServiceName, QStringLiteral("Activate"));
    const QDBusMessage answer = m_bus.call(activate, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() != QDBusMessage::ErrorMessage) {
        return {};
    }
    return answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
}

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds patience)
{
    if (!m_bus.isConnected() || !m_bus.interface()) {
        return Role::alone;
    }
    // The object is in place before the name is, so a launch that sees the name can call it.
    if (!m_bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
        qCWarning(lcWavelore) << "Wavelore single instance: could not export" << kObjectPath;
        return Role::alone;
    }
    const QDeadlineTimer deadline(patience);
    // The holder that did not answer; a new holder is asked in its turn.
    QString silentHolder;
    for (;;) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
            kServiceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_ownsName = true;
            return Role::primary;
        }
        if (!reply.isValid()) {
            m_bus.unregisterObject(kObjectPath);
            qCWarning(lcWavelore) << "Wavelore single instance: could not claim the name:" << reply.error().message();
            return Role::alone;
        }
        // Taken: its holder is asked to come forward, unless it is the one that did not answer.
        const QDBusReply<QString> holder = m_bus.interface()->serviceOwner(kServiceName);
        if (holder.isValid() && holder.value() != silentHolder) {
            const QString refusal = activateHolder(holder.value());
            if (refusal.isEmpty()) {
                m_bus.unregisterObject(kObjectPath);
                return Role::secondary;
            }
            if (silentHolder.isEmpty()) {
                std::fprintf(stderr, "Wavelore: %s\n", waitingText(refusal).toLocal8Bit().constData());
                std::fflush(stderr);
            }
            silentHolder = holder.value();
        }
        if (deadline.hasExpired()) {
            m_bus.unregisterObject(kObjectPath);
            qCWarning(lcWavelore) << "Wavelore single instance: the program holding the name neither answers nor "
                                     "lets it go; starting without it";
            return Role::alone;
        }
        QThread::msleep(100);
    }
}

void SingleInstance::Activate()
{
    // A program that has begun to end does not come forward: the launch that asked waits for it
    // and starts in its place.
    if (!m_ownsName) {
        if (calledFromDBus()) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("Wavelore is closing."));
        }
        return;
    }
    Q_EMIT activationRequested();
}

} // namespace Wavelore
