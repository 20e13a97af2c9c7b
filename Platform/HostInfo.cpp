/*
 * Finds a host name or address under which other devices can reach this machine.
 * localNetworkHost() tries its sources in order: the Avahi name asked for over D-Bus, then the
 * interface list filtered by firstIPv4Address(), then the loopback address. A source that fails
 * yields no value instead of throwing, which moves the choice on to the next.
 */
#include "Platform/HostInfo.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QNetworkInterface>

namespace Platform {

namespace {

constexpr int kAvahiTimeoutMs = 500;

// Avahi's names are made of host-name characters; anything else is not used in a URL.
bool isUsableHostName(const QString& name)
{
    // A DNS label holds at most 63 characters; as dots are refused below, the name is always a
    // single label.
    if (name.isEmpty() || name.size() > 63) {
        return false;
    }
    for (const QChar c : name) {
        const bool allowed =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace

HostNameSources HostNameSources::system()
{
    return HostNameSources{&avahiHostName, &systemInterfaceAddresses};
}

std::optional<QString> avahiHostName()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Avahi"), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.Avahi.Server"), QStringLiteral("GetHostName"));
    // Blocks the calling thread until the answer comes or the timeout passes; a timeout gives an
    // invalid reply.
    const QDBusReply<QString> reply = bus.call(call, QDBus::Block, kAvahiTimeoutMs);
    if (!reply.isValid() || !isUsableHostName(reply.value())) {
        return std::nullopt;
    }
    return reply.value();
}

QList<InterfaceAddress> systemInterfaceAddresses()
{
    QList<InterfaceAddress> result;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            // An interface with several addresses gives one entry for each, all with the same name
            // and flags.
            result.append(InterfaceAddress{interface.name(), flags.testFlag(QNetworkInterface::IsUp),
                                           flags.testFlag(QNetworkInterface::IsLoopBack), entry.ip()});
        }
    }
    return result;
}

std::optional<QString> firstIPv4Address(const QList<InterfaceAddress>& addresses)
{
    for (const InterfaceAddress& entry : addresses) {
        if (!entry.isUp || entry.isLoopback || entry.interfaceName.isEmpty()) {
            continue;
        }
        if (entry.address.protocol() != QAbstractSocket::IPv4Protocol || entry.address.isLoopback()) {
            continue;
        }
        return entry.address.toString();
    }
    return std::nullopt;
}

QString localNetworkHost(const HostNameSources& sources)
{
    // An unset source is skipped, because calling an empty std::function throws.
    if (sources.localHostName) {
        // An empty name is refused here as well, since a replaced source may return one and the
        // result would be just ".local".
        if (const std::optional<QString> name = sources.localHostName(); name && !name->isEmpty()) {
            return *name + QLatin1String(".local");
        }
    }
    if (sources.interfaceAddresses) {
        if (const std::optional<QString> address = firstIPv4Address(sources.interfaceAddresses())) {
            return *address;
        }
    }
    return QStringLiteral("127.0.0.1");
}

} // namespace Platform
