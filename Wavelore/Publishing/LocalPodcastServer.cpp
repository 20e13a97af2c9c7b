#include "Wavelore/Publishing/LocalPodcastServer.h"

#include "Wavelore/Publishing/LocalPodcastServer+Connections.h"
#include "Wavelore/Storage/StorageManager.h"

#include "Platform/Log.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Wavelore {

namespace {

int workerCount()
{
    return std::clamp(QThread::idealThreadCount(), 2, 8);
}

struct Listening {
    int socket = -1;
    quint16 port = 0;
    QString error;
};

// A listening socket on every local address (IPv6 and IPv4 where the system has IPv6, else
// IPv4), with local address reuse so a restart does not wait for old connections to time out.
Listening listenOn(quint16 port)
{
    Listening result;
    int socket = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool v6 = socket >= 0;
    if (!v6) {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (socket < 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    const int yes = 1;
    const int no = 0;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int bound = -1;
    if (v6) {
        ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(socket, SOMAXCONN) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(socket);
        return result;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    result.port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                              : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    result.socket = socket;
    return result;
}

// Every connection holds a socket and, while it sends, a file. The soft limit on descriptors is
// often far below what the system allows; the server takes what it may, and keeps the open
// connections well within it, so the rest of the program still opens its files.
int connectionCapacity(int wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::clamp(wanted, 1, 256);
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    const rlim_t spare = limit.rlim_cur > 256 ? (limit.rlim_cur - 128) / 2 : 64;
    return int(std::min<rlim_t>(spare, rlim_t(std::max(wanted, 1))));
}

} // namespace

LocalPodcastServer::LocalPodcastServer(const StorageManager& storage, quint16 port,
                                       Platform::HostNameSources hostNameSources, QObject* parent)
    : QObject(parent), m_rootDirectory(storage.rootDirectory()), m_port(port),
      m_hostNameSources(std::move(hostNameSources))
{
}

LocalPodcastServer::~LocalPodcastServer()
{
    // The workers stop watching the socket (and close their connections) before it closes.
    m_workers.reset();
    if (m_listeningSocket >= 0) {
        ::close(m_listeningSocket);
    }
}

void LocalPodcastServer::setRequestTimeout(std::chrono::milliseconds timeout)
{
    m_requestTimeout = timeout;
    if (m_workers) {
        m_workers->setRequestTimeout(timeout);
    }
}

void LocalPodcastServer::setRunning(bool running)
{
    if (m_isRunning == running) {
        return;
    }
    m_isRunning = running;
    Q_EMIT isRunningChanged(running);
}

void LocalPodcastServer::start()
{
    if (m_listeningSocket >= 0) {
        return;
    }
    const Listening listening = listenOn(m_port);
    if (listening.socket < 0) {
        Platform::logFailure(QStringLiteral("local server start"), QStringLiteral("port %1").arg(m_port),
                             listening.error);
        m_startError = QStringLiteral("port %1: %2").arg(m_port).arg(listening.error);
        setRunning(false);
        return;
    }
    m_startError.reset();
    m_listeningSocket = listening.socket;
    m_port = listening.port;
    m_workers =
        std::make_unique<Workers>(workerCount(), m_listeningSocket, m_rootDirectory, m_requestTimeout,
                                  std::make_shared<ConnectionLimits>(kMaxConnectionsPerClient, connectionCapacity(m_maxConnections)));
    setRunning(true);
}

QUrl LocalPodcastServer::baseURL() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(Platform::localNetworkHost(m_hostNameSources));
    url.setPort(m_port);
    return url;
}

} // namespace Wavelore
