#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace Platform {

// One address of a network interface, as the interface list gives it.
struct InterfaceAddress {
    QString interfaceName;
    bool isUp = false;
    bool isLoopback = false;
    QHostAddress address;
};

// Where the host name in the local server's URLs comes from; each source can be replaced,
// so tests decide what the machine looks like.
struct HostNameSources {
    // The name under which the machine answers on the local network without ".local"
    // (Avahi's host name); none when that service does not run.
    std::function<std::optional<QString>()> localHostName;
    // The machine's interface addresses in the system's order.
    std::function<QList<InterfaceAddress>()> interfaceAddresses;

    // Avahi over the system D-Bus, and the system's interface list.
    static HostNameSources system();
};

// Avahi's host name over the system bus; none when there is no bus, Avahi does not answer
// within a short time, or the name is empty.
std::optional<QString> avahiHostName();

// Every address of every interface, in the system's order.
QList<InterfaceAddress> systemInterfaceAddresses();

// The first IPv4 address of an interface that is up and not a loopback interface, in numeric
// form; none when there is none.
std::optional<QString> firstIPv4Address(const QList<InterfaceAddress>& addresses);

// The host for URLs that other devices on the local network can reach: the local host name
// followed by ".local", else the first usable IPv4 address, else "127.0.0.1".
QString localNetworkHost(const HostNameSources& sources);

} // namespace Platform
