#include "Wavelore/Publishing/LocalPodcastServer+Connections.h"

#include "Platform/Log.h"

#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Wavelore {

namespace {

// After the answer, how long the client may take to close its side.
constexpr std::chrono::milliseconds kClosingTimeout{5000};
// Connections taken from the listening socket per wake-up, so one thread does not take them all.
constexpr int kAcceptsPerWakeUp = 8;

// Where the header block ends (just past its empty line), or -1. Lines end with CR LF; a
// client that ends them with a bare LF still gets its answer instead of waiting for the timeout.
qsizetype headerBlockEnd(const QByteArray& received, qsizetype from)
{
    for (qsizetype i = received.indexOf('\n', from); i >= 0; i = received.indexOf('\n', i + 1)) {
        if (i + 1 < received.size() && received[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') {
            return i + 3;
        }
    }
    return -1;
}

// Out of descriptors or memory: the waiting connection would wake the thread again at once, so
// accepting rests for a second; it passes once other connections close.
void pauseAccepting(QSocketNotifier* notifier, int error)
{
    Platform::logFailure(QStringLiteral("local server accept"), QStringLiteral("a connection"),
                         QString::fromLocal8Bit(std::strerror(error)));
    notifier->setEnabled(false);
    QTimer::singleShot(1000, notifier, [notifier] { notifier->setEnabled(true); });
}

// The client's address as bytes (IPv4 clients of the IPv6 socket arrive as mapped addresses,
// so one client always has one key).
QByteArray addressKey(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return QByteArray(reinterpret_cast<const char*>(&v6.sin6_addr), sizeof v6.sin6_addr);
    }
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return QByteArray(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
    }
    return {};
}

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A header block larger than the server reads is answered from what was read, up to its last
// whole line, so a line cut in half (a range, a validator) is not taken for what it says. A
// request line longer than that is answered from its first part.
QByteArray truncatedRequest(const QByteArray& received)
{
    const QByteArray read = received.left(LocalPodcastServer::kMaxRequestBytes);
    const qsizetype lastLineEnd = read.lastIndexOf("\r\n");
    return lastLineEnd > 0 ? read.left(lastLineEnd + 2) : read;
}

} // namespace

bool ConnectionLimits::admit(const QByteArray& address)
{
    const std::lock_guard lock(m_mutex);
    if (m_open.value(address) >= m_perClient) {
        return false;
    }
    if (m_openTotal >= m_total && !evictLongestIdle()) {
        return false;
    }
    ++m_open[address];
    ++m_openTotal;
    return true;
}

void ConnectionLimits::track(PodcastConnection* connection, const QByteArray& address)
{
    const std::lock_guard lock(m_mutex);
    m_connections.insert(connection, Tracked{address});
}

void ConnectionLimits::release(PodcastConnection* connection, const QByteArray& address)
{
    const std::lock_guard lock(m_mutex);
    const auto tracked = m_connections.find(connection);
    const bool evicted = tracked != m_connections.end() && tracked->evicted;
    if (tracked != m_connections.end()) {
        m_connections.erase(tracked);
    }
    if (!evicted) {
        forget(address);
    }
}

void ConnectionLimits::forget(const QByteArray& address)
{
    const auto open = m_open.find(address);
    if (open == m_open.end()) {
        return;
    }
    --m_openTotal;
    if (--open.value() <= 0) {
        m_open.erase(open);
    }
}

// Closes the connection idle the longest (on its own thread, soon) and gives its place up now.
// The descriptors stay within bounds: the total is kept well below the program's limit, so the
// few closings under way at a time always fit.
bool ConnectionLimits::evictLongestIdle()
{
    PodcastConnection* victim = nullptr;
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        // Its destructor waits for this lock before it releases, so the object is still whole.
        if (!it->evicted && it.key()->lastActivityMs() < oldest) {
            oldest = it.key()->lastActivityMs();
            victim = it.key();
        }
    }
    if (!victim) {
        return false;
    }
    Tracked& tracked = m_connections[victim];
    tracked.evicted = true;
    forget(tracked.address);
    QMetaObject::invokeMethod(victim, [victim] { victim->close(); }, Qt::QueuedConnection);
    return true;
}

PodcastConnection::PodcastConnection(int socket, QString rootDirectory, std::chrono::milliseconds timeout,
                                     std::shared_ptr<ConnectionLimits> limits, QByteArray clientAddress,
                                     QObject* parent)
    : QObject(parent), m_socket(socket), m_readable(socket, QSocketNotifier::Read),
      m_writable(socket, QSocketNotifier::Write), m_timeout(timeout), m_rootDirectory(std::move(rootDirectory)),
      m_limits(std::move(limits)), m_clientAddress(std::move(clientAddress))
{
    m_lastActivityMs.store(nowMs(), std::memory_order_relaxed);
    m_limits->track(this, m_clientAddress);
    m_writable.setEnabled(false);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PodcastConnection::close);
    connect(&m_readable, &QSocketNotifier::activated, this, &PodcastConnection::readRequest);
    connect(&m_writable, &QSocketNotifier::activated, this, &PodcastConnection::send);
    // The whole header block has to arrive within the timeout, however slowly it trickles in.
    m_timer.start(m_timeout);
    readRequest();
}

PodcastConnection::~PodcastConnection()
{
    // First, so the limits never look at a connection that is half gone.
    m_limits->release(this, m_clientAddress);
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    ::close(m_socket);
}

void PodcastConnection::restartTimer(std::chrono::milliseconds timeout)
{
    m_lastActivityMs.store(nowMs(), std::memory_order_relaxed);
    m_timer.start(timeout);
}

void PodcastConnection::readRequest()
{
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (count <= 0) {
            // The client closed (or the connection broke): nothing to answer, or nobody to answer.
            close();
            return;
        }
        if (m_phase == Phase::closing) {
            continue; // the answer is out; whatever else the client sends is dropped
        }
        const qsizetype searchFrom = std::max<qsizetype>(0, m_received.size() - 3);
        m_received.append(buffer, count);
        const qsizetype end = headerBlockEnd(m_received, searchFrom);
        if (end >= 0 && end <= LocalPodcastServer::kMaxRequestBytes) {
            answer(m_received.left(end));
            return;
        }
        if (m_received.size() >= LocalPodcastServer::kMaxRequestBytes) {
            answer(truncatedRequest(m_received));
            return;
        }
    }
}

void PodcastConnection::answer(const QByteArray& header)
{
    m_phase = Phase::sending;
    m_readable.setEnabled(false);
    m_received.clear();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(header);
    if (decoder.hasError()) {
        close();
        return;
    }
    const LocalPodcastServer::Response response = LocalPodcastServer::response(m_rootDirectory, text);
    m_pending = response.bytes;
    // When the file could not be opened, the client gets the head alone and the close.
    if (response.kind == LocalPodcastServer::Response::Kind::file && response.sendsBody &&
        response.end > response.start && response.openFile) {
        m_file = response.openFile;
        m_fileOffset = response.start;
        m_fileRemaining = response.end - response.start;
    }
    restartTimer(m_timeout);
    send();
}

void PodcastConnection::send()
{
    m_writable.setEnabled(false);
    if (m_phase != Phase::sending) {
        return;
    }
    for (;;) {
        if (!sendPending()) {
            return;
        }
        if (m_fileRemaining <= 0) {
            finish();
            return;
        }
        if (!sendFromFile()) {
            return;
        }
    }
}

// True once everything pending is with the socket; false when it has to wait (or closed).
bool PodcastConnection::sendPending()
{
    while (m_pendingSent < m_pending.size()) {
        // A head followed by a body goes out in full packets together with the body's start.
        const int more = m_fileRemaining > 0 ? MSG_MORE : 0;
        const ssize_t count = ::send(m_socket, m_pending.constData() + m_pendingSent,
                                     static_cast<size_t>(m_pending.size() - m_pendingSent), MSG_NOSIGNAL | more);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writable.setEnabled(true);
            return false;
        }
        if (count < 0) {
            close();
            return false;
        }
        m_pendingSent += count;
        restartTimer(m_timeout);
    }
    m_pending.clear();
    m_pendingSent = 0;
    return true;
}

// Hands the socket the next piece of the file; false when it has to wait (or closed).
bool PodcastConnection::sendFromFile()
{
    const qint64 piece = std::min(m_fileRemaining, LocalPodcastServer::kChunkBytes);
    if (!m_copyThroughMemory) {
        off_t offset = static_cast<off_t>(m_fileOffset);
        const ssize_t count = ::sendfile(m_socket, m_file->descriptor(), &offset, static_cast<size_t>(piece));
        if (count > 0) {
            m_fileOffset += count;
            m_fileRemaining -= count;
            restartTimer(m_timeout);
            return true;
        }
        if (count == 0) {
            // The file shrank since its size was read: the body ends short and the close says so.
            m_fileRemaining = 0;
            return true;
        }
        if (errno == EINTR) {
            return true;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_writable.setEnabled(true);
            return false;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            close();
            return false;
        }
        m_copyThroughMemory = true;
    }
    m_pending.resize(piece);
    const ssize_t count = ::pread(m_file->descriptor(), m_pending.data(), static_cast<size_t>(piece), m_fileOffset);
    if (count <= 0) {
        m_pending.clear();
        m_fileRemaining = 0;
        return true;
    }
    m_pending.resize(count);
    m_fileOffset += count;
    m_fileRemaining -= count;
    return true;
}

void PodcastConnection::finish()
{
    // Closing while the client's bytes are still unread would reset the connection and could
    // cut the answer short at the client, so the program closes its side first and waits for
    // the client to close its own.
    m_phase = Phase::closing;
    m_file.reset();
    ::shutdown(m_socket, SHUT_WR);
    m_timer.start(std::min(m_timeout, kClosingTimeout));
    m_readable.setEnabled(true);
}

void PodcastConnection::close()
{
    m_timer.stop();
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    deleteLater();
}

LocalPodcastServer::Workers::Workers(int count, int listeningSocket, const QString& rootDirectory,
                                     std::chrono::milliseconds timeout, std::shared_ptr<ConnectionLimits> limits)
    : m_timeoutMs(std::make_shared<std::atomic<qint64>>(timeout.count()))
{
    for (int i = 0; i < count; ++i) {
        Worker worker;
        worker.thread = std::make_unique<QThread>();
        worker.thread->setObjectName(QStringLiteral("LocalPodcastServer-%1").arg(i));
        worker.host = new QObject;
        worker.host->moveToThread(worker.thread.get());
        QObject::connect(worker.thread.get(), &QThread::finished, worker.host, &QObject::deleteLater);
        worker.thread->start();
        QObject* host = worker.host;
        const std::shared_ptr<std::atomic<qint64>> timeoutMs = m_timeoutMs;
        QMetaObject::invokeMethod(host, [host, listeningSocket, rootDirectory, timeoutMs, limits] {
            // Handing a file to a client that has hung up raises SIGPIPE, which would end the
            // whole program; sendfile has no flag to suppress it, so these threads block it and
            // see the failed call instead.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            auto* notifier = new QSocketNotifier(listeningSocket, QSocketNotifier::Read, host);
            QObject::connect(
                notifier, &QSocketNotifier::activated, host,
                [host, notifier, listeningSocket, rootDirectory, timeoutMs, limits] {
                    for (int i = 0; i < kAcceptsPerWakeUp; ++i) {
                        sockaddr_storage peer{};
                        socklen_t peerLength = sizeof peer;
                        const int socket = ::accept4(listeningSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (socket < 0) {
                            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                                pauseAccepting(notifier, errno);
                            }
                            return; // otherwise taken by another thread, or the client gave up
                        }
                        QByteArray client = addressKey(peer);
                        if (!limits->admit(client)) {
                            // Closed at once, so the client learns it has too many open and the
                            // descriptor serves someone else.
                            ::close(socket);
                            continue;
                        }
                        new PodcastConnection(socket, rootDirectory, std::chrono::milliseconds(timeoutMs->load()),
                                              limits, std::move(client), host);
                    }
                });
        });
        m_workers.push_back(std::move(worker));
    }
}

LocalPodcastServer::Workers::~Workers()
{
    for (Worker& worker : m_workers) {
        worker.thread->quit();
    }
    for (Worker& worker : m_workers) {
        worker.thread->wait();
    }
}

void LocalPodcastServer::Workers::setRequestTimeout(std::chrono::milliseconds timeout)
{
    m_timeoutMs->store(timeout.count());
}

} // namespace Wavelore
