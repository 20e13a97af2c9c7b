#include "Wavelore/Publishing/LocalPodcastServer+Connections.h"

#include "Platform/Log.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Wavelore {

namespace {

// After the answer, how long the client may take to close its side.
constexpr std::chrono::milliseconds kClosingTimeout{5000};
// Connections taken from the listening socket per wake-up, so one thread does not take them all.
constexpr int kAcceptsPerWakeUp = 8;
// What a worker's event loop tells apart: the listening socket, its wake-up, or a connection.
constexpr uint64_t kListeningTag = 0;
constexpr uint64_t kWakeTag = 1;
// The most of a file handed to the socket by reference at a time, the file's stamp checked after.
constexpr qint64 kReferencePieceBytes = 4 * LocalPodcastServer::kChunkBytes;
// How often per timeout a connection waiting for its socket to take more looks whether its client
// took bytes meanwhile: one whose client stops is closed within this part of the timeout after it.
constexpr int kLooksPerTimeout = 8;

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

// Whether the client's bytes wait unread in the socket.
bool hasUnreadBytes(int socket)
{
    int waiting = 0;
    return ::ioctl(socket, FIONREAD, &waiting) != 0 || waiting > 0;
}

// The largest value of a system setting that lists numbers, the last of them; none when it
// cannot be read.
std::optional<qint64> largestSetting(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QList<QByteArray> values = file.readAll().simplified().split(' ');
    bool isNumber = false;
    const qint64 value = values.constLast().toLongLong(&isNumber);
    return isNumber && value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

// How much of the end of a body goes copied: more than the sockets between the server and a
// client on this machine can hold, that is the largest send buffer TCP grows the server's socket
// to (it never sets its own) and the largest receive buffer a client's can have, grown by the
// system or asked for (the system doubles what is asked, up to its cap), and a piece more. When
// the system does not tell, every body goes copied.
qint64 copiedTailBytes()
{
    const std::optional<qint64> sending = largestSetting("/proc/sys/net/ipv4/tcp_wmem");
    const std::optional<qint64> grown = largestSetting("/proc/sys/net/ipv4/tcp_rmem");
    const std::optional<qint64> asked = largestSetting("/proc/sys/net/core/rmem_max");
    if (!sending || !grown || !asked) {
        return std::numeric_limits<qint64>::max();
    }
    return *sending + std::max(*grown, 2 * *asked) + 2 * LocalPodcastServer::kChunkBytes;
}

} // namespace

bool ConnectionLimits::admit(const QByteArray& address)
{
    const std::lock_guard lock(m_mutex);
    if (m_open.value(address) >= m_perClient) {
        return false;
    }
    if (m_openTotal >= m_total && !evictOne()) {
        return false;
    }
    ++m_open[address];
    ++m_openTotal;
    return true;
}

void ConnectionLimits::track(PodcastConnection* connection, ServerWorker* worker, const QByteArray& address)
{
    const std::lock_guard lock(m_mutex);
    m_connections.insert(connection, Tracked{address, worker});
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

// Closes the connection that can go most readily (on its own thread, soon) and gives its place
// up now. The descriptors stay within bounds: the total is kept well below the program's limit,
// so the few closings under way at a time always fit.
bool ConnectionLimits::evictOne()
{
    PodcastConnection* victim = nullptr;
    std::pair<int, qint64> best{std::numeric_limits<int>::max(), std::numeric_limits<qint64>::max()};
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        // Closing waits for this lock before it releases, and the object outlives its closing.
        if (it->evicted) {
            continue;
        }
        const std::pair<int, qint64> candidate{it.key()->evictionOrder(), it.key()->lastActivityMs()};
        if (candidate < best) {
            best = candidate;
            victim = it.key();
        }
    }
    if (!victim) {
        return false;
    }
    Tracked& tracked = m_connections[victim];
    tracked.evicted = true;
    forget(tracked.address);
    tracked.worker->requestClose(victim, victim->serial());
    return true;
}

PodcastConnection::PodcastConnection(int socket, ServerWorker& worker, QByteArray clientAddress, quint64 serial)
    : m_socket(socket), m_worker(worker), m_timeout(worker.timeout()), m_clientAddress(std::move(clientAddress)),
      m_serial(serial)
{
    m_lastActivityMs.store(nowMs(), std::memory_order_relaxed);
    m_worker.limits().track(this, &m_worker, m_clientAddress);
    // The whole header block has to arrive within the timeout, however slowly it trickles in.
    restartTimer(m_timeout);
}

PodcastConnection::~PodcastConnection()
{
    close();
}

int PodcastConnection::evictionOrder() const
{
    switch (m_phase.load()) {
    case Phase::reading:
        return 0;
    case Phase::closing:
    case Phase::closed:
        return 1;
    case Phase::sending:
        break;
    }
    return 2;
}

void PodcastConnection::start()
{
    readRequest();
}

void PodcastConnection::handleEvents(uint32_t events)
{
    switch (m_phase) {
    case Phase::reading:
        readRequest();
        break;
    case Phase::sending:
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
            send();
        }
        break;
    case Phase::closing:
        drainAfterAnswer();
        break;
    case Phase::closed:
        break;
    }
}

bool PodcastConnection::closeWhenExpired(qint64 now)
{
    if (m_phase == Phase::closed || now < m_deadlineMs) {
        return false;
    }
    // A full socket reports room for more only once a good part of what it holds has gone, which
    // at a slow client's pace takes far longer than the timeout while the client reads all along.
    // So an answer waits for its client as long as bytes leave the socket, and the timeout counts
    // from the last look that saw some go.
    if (m_phase == Phase::sending) {
        if (clientTookBytes()) {
            m_lastActivityMs.store(now, std::memory_order_relaxed);
        }
        const qint64 idleUntil = m_lastActivityMs.load(std::memory_order_relaxed) + m_timeout.count();
        if (now < idleUntil) {
            m_deadlineMs = std::min(idleUntil, now + std::max<qint64>(1, m_timeout.count() / kLooksPerTimeout));
            return false;
        }
    }
    close();
    return true;
}

void PodcastConnection::restartTimer(std::chrono::milliseconds timeout)
{
    const qint64 now = nowMs();
    m_lastActivityMs.store(now, std::memory_order_relaxed);
    // While an answer is sent, the connection is looked at more often than its timeout, so one
    // that waits for its socket is closed soon after its client stops taking bytes.
    m_deadlineMs =
        now + (m_phase == Phase::sending ? std::max<qint64>(1, timeout.count() / kLooksPerTimeout) : timeout.count());
    m_worker.noteDeadline(m_deadlineMs);
}

void PodcastConnection::handedToSocket(qint64 count)
{
    m_handedBytes += count;
    restartTimer(m_timeout);
}

bool PodcastConnection::clientTookBytes()
{
    // What the socket still holds of what it took, not yet acknowledged by the client.
    int held = 0;
    if (::ioctl(m_socket, SIOCOUTQ, &held) != 0) {
        return false;
    }
    const qint64 delivered = m_handedBytes - held;
    if (delivered <= m_deliveredSeen) {
        return false;
    }
    m_deliveredSeen = delivered;
    return true;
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
        const qsizetype searchFrom = std::max<qsizetype>(0, m_received.size() - 3);
        m_received.append(buffer, count);
        const qsizetype end = headerBlockEnd(m_received, searchFrom);
        if (end >= 0 && end <= LocalPodcastServer::kMaxRequestBytes) {
            m_requestLeftBytes = end < m_received.size();
            answer(m_received.left(end));
            return;
        }
        if (m_received.size() >= LocalPodcastServer::kMaxRequestBytes) {
            m_requestLeftBytes = true;
            answer(truncatedRequest(m_received));
            return;
        }
    }
}

void PodcastConnection::answer(const QByteArray& header)
{
    m_phase = Phase::sending;
    m_received.clear();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(header);
    if (decoder.hasError()) {
        close();
        return;
    }
    const LocalPodcastServer::Response response = LocalPodcastServer::response(m_worker.rootDirectory(), text);
    m_pending = response.bytes;
    // When the file could not be opened, the client gets the head alone and the close.
    if (response.kind == LocalPodcastServer::Response::Kind::file && response.sendsBody &&
        response.end > response.start && response.openFile) {
        m_file = response.openFile;
        m_fileOffset = response.start;
        m_fileRemaining = response.end - response.start;
        m_referenceEnd = std::max(response.start, response.end - m_worker.copiedTailBytes());
    }
    restartTimer(m_timeout);
    send();
}

void PodcastConnection::send()
{
    if (m_phase != Phase::sending) {
        return;
    }
    while (m_fileRemaining > 0) {
        const bool byReference = !m_copyOnly && m_fileOffset < m_referenceEnd;
        // The head goes before the file's pages; a copied piece goes together with it.
        if (byReference && !sendPending()) {
            return;
        }
        if (!(byReference ? sendByReference() : sendCopied())) {
            return;
        }
    }
    if (sendPending()) {
        finish();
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
            return false; // the socket says when it takes more
        }
        if (count < 0) {
            close();
            return false;
        }
        m_pendingSent += count;
        handedToSocket(count);
    }
    m_pending.clear();
    m_pendingSent = 0;
    return true;
}

// Hands the socket the next piece of the file by reference to its pages, up to where the copied
// stretch starts; false when the socket is full (or closed). Once the file's stamp moved, the
// body ends here, short of its length.
bool PodcastConnection::sendByReference()
{
    const qint64 piece = std::min(m_referenceEnd - m_fileOffset, kReferencePieceBytes);
    off_t offset = static_cast<off_t>(m_fileOffset);
    const ssize_t count = ::sendfile(m_socket, m_file->descriptor(), &offset, static_cast<size_t>(piece));
    if (count > 0) {
        m_fileOffset += count;
        m_fileRemaining -= count;
        handedToSocket(count);
        if (m_file->changedSinceOpened()) {
            m_fileRemaining = 0;
        }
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
        return false; // the socket says when it takes more
    }
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        m_copyOnly = true;
        return true;
    }
    close();
    return false;
}

// Reads the next piece of the file and hands the socket what it takes of it, together with the
// rest of the head; false when the socket is full (or closed). A write bumps the file's change
// time before it changes a byte, so a piece read while the stamp still holds is the file the
// head told. Once it moved (or the file shrank), what follows would be another file's bytes
// under the old length: the body ends here, short of that length, and the client sees a broken
// transfer instead of a whole one that is wrong.
bool PodcastConnection::sendCopied()
{
    const qint64 piece = std::min(m_fileRemaining, LocalPodcastServer::kChunkBytes);
    char* const buffer = m_worker.pieceBuffer();
    ssize_t count = 0;
    do {
        count = ::pread(m_file->descriptor(), buffer, static_cast<size_t>(piece), m_fileOffset);
    } while (count < 0 && errno == EINTR);
    if (count <= 0 || m_file->changedSinceOpened()) {
        m_fileRemaining = 0;
        return true;
    }
    for (ssize_t sent = 0; sent < count;) {
        iovec parts[2];
        size_t partCount = 0;
        const qsizetype headLeft = m_pending.size() - m_pendingSent;
        if (headLeft > 0) {
            parts[partCount++] = {const_cast<char*>(m_pending.constData()) + m_pendingSent, size_t(headLeft)};
        }
        parts[partCount++] = {buffer + sent, size_t(count - sent)};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = partCount;
        const int more = m_fileRemaining > count - sent ? MSG_MORE : 0;
        const ssize_t taken = ::sendmsg(m_socket, &message, MSG_NOSIGNAL | more);
        if (taken < 0 && errno == EINTR) {
            continue;
        }
        if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The rest of the piece is read again once the socket says it takes more, so a
            // download that waits on its client holds no memory meanwhile.
            return false;
        }
        if (taken < 0) {
            close();
            return false;
        }
        const qint64 forHead = std::min<qint64>(taken, headLeft);
        m_pendingSent += forHead;
        sent += taken - forHead;
        m_fileOffset += taken - forHead;
        m_fileRemaining -= taken - forHead;
        handedToSocket(taken);
    }
    return true;
}

void PodcastConnection::finish()
{
    m_file.reset();
    // With nothing of the client's left unread, closing ends the answer cleanly, and the
    // connection's place is free at once for the client's next one.
    if (!m_requestLeftBytes && !hasUnreadBytes(m_socket)) {
        close();
        return;
    }
    // Closing while the client's bytes are still unread would reset the connection and could
    // cut the answer short at the client, so the program closes its side first and waits for
    // the client to close its own.
    m_phase = Phase::closing;
    ::shutdown(m_socket, SHUT_WR);
    restartTimer(std::min(m_timeout, kClosingTimeout));
    drainAfterAnswer();
}

// Whatever else the client sends is dropped, until it closes.
void PodcastConnection::drainAfterAnswer()
{
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (count > 0 || (count < 0 && errno == EINTR)) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        close();
        return;
    }
}

void PodcastConnection::close()
{
    if (m_phase == Phase::closed) {
        return;
    }
    m_phase = Phase::closed;
    m_file.reset();
    // Its place is free before the client can see the close (and connect again), not only once
    // the worker gets round to freeing the object; the limits look at it no more from here on.
    m_worker.limits().release(this, m_clientAddress);
    // Closing the descriptor alone does not take the socket out of the worker's event loop
    // while a copy of it lives on (in a child process between its fork and its exec), and the
    // loop would then report events for this object after it is freed.
    m_worker.unwatch(m_socket);
    ::close(m_socket);
    m_socket = -1;
}

ServerWorker::ServerWorker(int listeningSocket, QString rootDirectory, std::shared_ptr<std::atomic<qint64>> timeoutMs,
                           std::shared_ptr<ConnectionLimits> limits, qint64 copiedTailBytes)
    : m_listeningSocket(listeningSocket), m_rootDirectory(std::move(rootDirectory)), m_timeoutMs(std::move(timeoutMs)),
      m_limits(std::move(limits)), m_copiedTailBytes(copiedTailBytes), m_poll(::epoll_create1(EPOLL_CLOEXEC)),
      m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!isReady()) {
        return;
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    ::epoll_ctl(m_poll, EPOLL_CTL_ADD, m_wake, &wake);
    watchListeningSocket(true);
}

ServerWorker::~ServerWorker()
{
    stop();
    if (m_poll >= 0) {
        ::close(m_poll);
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
}

void ServerWorker::start(int index)
{
    m_thread = std::thread([this, index] {
        const QByteArray name = "PodcastServer-" + QByteArray::number(index);
        pthread_setname_np(pthread_self(), name.constData());
        // Writing to a client that has hung up raises SIGPIPE, which would end the whole
        // program. Every send says not to, but sendfile has no such flag, so these threads
        // block it as well and no call on a socket can raise it; they see the failed call.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        run();
    });
}

void ServerWorker::stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    m_stopping.store(true);
    const uint64_t one = 1;
    (void)::write(m_wake, &one, sizeof one);
    m_thread.join();
}

void ServerWorker::requestClose(PodcastConnection* connection, quint64 serial)
{
    {
        const std::lock_guard lock(m_requestsMutex);
        m_closeRequests.emplace_back(connection, serial);
    }
    const uint64_t one = 1;
    (void)::write(m_wake, &one, sizeof one);
}

char* ServerWorker::pieceBuffer()
{
    if (!m_pieceBuffer) {
        m_pieceBuffer = std::make_unique_for_overwrite<char[]>(size_t(LocalPodcastServer::kChunkBytes));
    }
    return m_pieceBuffer.get();
}

void ServerWorker::unwatch(int socket)
{
    ::epoll_ctl(m_poll, EPOLL_CTL_DEL, socket, nullptr);
}

void ServerWorker::noteDeadline(qint64 deadlineMs)
{
    m_nextSweepMs = std::min(m_nextSweepMs, deadlineMs);
}

void ServerWorker::watchListeningSocket(bool watch)
{
    if (watch == m_listening) {
        return;
    }
    if (!watch) {
        ::epoll_ctl(m_poll, EPOLL_CTL_DEL, m_listeningSocket, nullptr);
        m_listening = false;
        return;
    }
    // Only one waiting worker is woken per connection; older systems wake them all, which
    // still works.
    epoll_event listening{};
    listening.events = EPOLLIN | EPOLLEXCLUSIVE;
    listening.data.u64 = kListeningTag;
    if (::epoll_ctl(m_poll, EPOLL_CTL_ADD, m_listeningSocket, &listening) != 0) {
        listening.events = EPOLLIN;
        ::epoll_ctl(m_poll, EPOLL_CTL_ADD, m_listeningSocket, &listening);
    }
    m_listening = true;
}

void ServerWorker::run()
{
    constexpr int kEventsPerWait = 64;
    epoll_event events[kEventsPerWait];
    m_nextSweepMs = std::numeric_limits<qint64>::max();
    while (!m_stopping.load()) {
        const qint64 now = nowMs();
        qint64 wakeAt = m_nextSweepMs;
        if (!m_listening) {
            wakeAt = std::min(wakeAt, m_resumeAcceptingMs);
        }
        const int wait = wakeAt == std::numeric_limits<qint64>::max()
                             ? -1
                             : int(std::clamp<qint64>(wakeAt - now, 0, std::numeric_limits<int>::max()));
        const int count = ::epoll_wait(m_poll, events, kEventsPerWait, wait);
        if (count < 0 && errno != EINTR) {
            Platform::logFailure(QStringLiteral("local server wait"), QStringLiteral("connections"),
                                 QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        for (int i = 0; i < count; ++i) {
            const uint64_t tag = events[i].data.u64;
            if (tag == kListeningTag) {
                acceptConnections();
            } else if (tag == kWakeTag) {
                uint64_t value = 0;
                (void)::read(m_wake, &value, sizeof value);
                closeRequested();
            } else {
                // Closed connections are freed only after the batch, so a later event of the
                // batch never reaches a freed one.
                reinterpret_cast<PodcastConnection*>(tag)->handleEvents(events[i].events);
            }
        }
        const qint64 after = nowMs();
        if (!m_listening && after >= m_resumeAcceptingMs) {
            watchListeningSocket(true);
        }
        if (after >= m_nextSweepMs) {
            closeExpired(after);
        }
        freeClosed();
    }
    for (const auto& connection : m_connections) {
        connection->close();
    }
    m_connections.clear();
}

void ServerWorker::acceptConnections()
{
    for (int i = 0; i < kAcceptsPerWakeUp; ++i) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int socket = ::accept4(m_listeningSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: the waiting connection would wake the thread
                // again at once, so accepting rests for a second; it passes once other
                // connections close.
                Platform::logFailure(QStringLiteral("local server accept"), QStringLiteral("a connection"),
                                     QString::fromLocal8Bit(std::strerror(errno)));
                watchListeningSocket(false);
                m_resumeAcceptingMs = nowMs() + 1000;
            }
            return; // otherwise taken by another thread, or the client gave up
        }
        QByteArray client = addressKey(peer);
        if (!m_limits->admit(client)) {
            // Closed at once, so the client learns it has too many open and the descriptor
            // serves someone else.
            ::close(socket);
            continue;
        }
        auto connection = std::make_unique<PodcastConnection>(socket, *this, std::move(client), ++m_nextSerial);
        epoll_event watch{};
        // Edge-triggered: each connection reads and sends until the socket would block, and is
        // told again only when that changes.
        watch.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        watch.data.u64 = reinterpret_cast<uint64_t>(connection.get());
        if (::epoll_ctl(m_poll, EPOLL_CTL_ADD, socket, &watch) != 0) {
            connection->close();
            continue;
        }
        PodcastConnection* started = connection.get();
        m_connections.push_back(std::move(connection));
        started->start();
    }
}

void ServerWorker::closeRequested()
{
    std::vector<std::pair<PodcastConnection*, quint64>> requests;
    {
        const std::lock_guard lock(m_requestsMutex);
        requests.swap(m_closeRequests);
    }
    for (const auto& request : requests) {
        // Only a connection still open here, and the very one asked for, not a later one that
        // happens to sit at the same address.
        const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                        [&request](const auto& open) { return open.get() == request.first; });
        if (found != m_connections.end() && (*found)->serial() == request.second) {
            (*found)->close();
        }
    }
}

void ServerWorker::closeExpired(qint64 now)
{
    // The loop wakes next for the earliest deadline still ahead, and not at all without one.
    m_nextSweepMs = std::numeric_limits<qint64>::max();
    for (const auto& connection : m_connections) {
        if (!connection->closeWhenExpired(now) && !connection->isClosed()) {
            m_nextSweepMs = std::min(m_nextSweepMs, connection->deadlineMs());
        }
    }
}

void ServerWorker::freeClosed()
{
    std::erase_if(m_connections, [](const auto& connection) { return connection->isClosed(); });
}

LocalPodcastServer::Workers::Workers(int count, int listeningSocket, const QString& rootDirectory,
                                     std::chrono::milliseconds timeout, std::shared_ptr<ConnectionLimits> limits)
    : m_timeoutMs(std::make_shared<std::atomic<qint64>>(timeout.count()))
{
    const qint64 copiedTail = copiedTailBytes();
    for (int i = 0; i < count; ++i) {
        auto worker = std::make_unique<ServerWorker>(listeningSocket, rootDirectory, m_timeoutMs, limits, copiedTail);
        if (!worker->isReady()) {
            Platform::logFailure(QStringLiteral("local server start"), QStringLiteral("a worker"),
                                 QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        worker->start(i);
        m_workers.push_back(std::move(worker));
    }
}

LocalPodcastServer::Workers::~Workers()
{
    for (const auto& worker : m_workers) {
        worker->stop();
    }
}

void LocalPodcastServer::Workers::setRequestTimeout(std::chrono::milliseconds timeout)
{
    m_timeoutMs->store(timeout.count());
}

} // namespace Wavelore
