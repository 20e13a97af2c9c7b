#include "Wavelore/App/SingleInstance.h"

#include "Platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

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

SingleInstance::Role SingleInstance::claim()
{
    if (!m_bus.isConnected() || !m_bus.interface()) {
        return Role::alone;
    }
    // The object is in place before the name is, so a launch that sees the name can call it.
    if (!m_bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
        qCWarning(lcWavelore) << "Wavelore single instance: could not export" << kObjectPath;
        return Role::alone;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        kServiceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_ownsName = true;
        return Role::primary;
    }
    m_bus.unregisterObject(kObjectPath);
    if (!reply.isValid()) {
        qCWarning(lcWavelore) << "Wavelore single instance: could not claim the name:" << reply.error().message();
        return Role::alone;
    }
    const QDBusMessage activate =
        QDBusMessage::createMethodCall(kServiceName, kObjectPath, kServiceName, QStringLiteral("Activate"));
    const QDBusMessage answer = m_bus.call(activate, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcWavelore) << "Wavelore single instance: the running program did not answer:"
                              << answer.errorMessage();
    }
    return Role::secondary;
}

void SingleInstance::Activate()
{
    Q_EMIT activationRequested();
}

} // namespace Wavelore
