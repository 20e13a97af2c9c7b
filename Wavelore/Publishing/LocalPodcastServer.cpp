#include "Wavelore/Publishing/LocalPodcastServer.h"

#include "Wavelore/Publishing/LocalPodcastServer+Connections.h"

#include "Wavelore/Storage/StorageManager.h"

#include "Platform/Log.h"

#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace Wavelore {

namespace {

// Hands every accepted socket to the worker threads instead of wrapping it here.
class Listener : public QTcpServer {
public:
    using Dispatch = std::function<void(qintptr)>;
    Listener(Dispatch dispatch, QObject* parent)
        : QTcpServer(parent)
        , m_dispatch(std::move(dispatch))
    {
    }

protected:
    void incomingConnection(qintptr socketDescriptor) override { m_dispatch(socketDescriptor); }

private:
    Dispatch m_dispatch;
};

int workerCount()
{
    return std::clamp(QThread::idealThreadCount(), 2, 8);
}

} // namespace

LocalPodcastServer::LocalPodcastServer(const StorageManager& storage, quint16 port,
                                       Platform::HostNameSources hostNameSources, QObject* parent)
    : QObject(parent)
    , m_rootDirectory(storage.rootDirectory())
    , m_port(port)
    , m_hostNameSources(std::move(hostNameSources))
{
}

LocalPodcastServer::~LocalPodcastServer()
{
    if (m_listener) {
        m_listener->close();
    }
    m_workers.reset();
}

void LocalPodcastServer::setRequestTimeout(std::chrono::milliseconds timeout)
{
    m_requestTimeout = timeout;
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
    if (m_listener) {
        return;
    }
    if (!m_workers) {
        m_workers = std::make_unique<Workers>(workerCount());
    }
    auto* listener = new Listener(
        [this](qintptr socketDescriptor) { m_workers->adopt(socketDescriptor, m_rootDirectory, m_requestTimeout); },
        this);
    if (!listener->listen(QHostAddress::Any, m_port)) {
        Platform::logFailure(QStringLiteral("local server start"), QStringLiteral("port %1").arg(m_port),
                             listener->errorString());
        delete listener;
        setRunning(false);
        return;
    }
    connect(listener, &QTcpServer::acceptError, this, [listener](QAbstractSocket::SocketError) {
        // The listener pauses after such an error (running out of descriptors, say); that passes,
        // so it tries again a moment later instead of leaving the feeds unreachable.
        Platform::logFailure(QStringLiteral("local server accept"), QStringLiteral("a connection"),
                             listener->errorString());
        QTimer::singleShot(1000, listener, [listener] { listener->resumeAccepting(); });
    });
    m_listener = listener;
    if (m_port == 0) {
        m_port = listener->serverPort();
    }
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
