#pragma once

#include "Wavelore/Publishing/LocalPodcastServer.h"

#include <QByteArray>
#include <QHash>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Wavelore {

class PodcastConnection;
class ServerWorker;

// The connections open at once, counted per client address and in all, shared by the worker
// threads. One client holding idle connections must not take every descriptor of the program,
// and many clients holding idle connections must not keep a new one out: when every place is
// taken, one is closed to make room. A connection that has not sent its whole request goes
// first, then one whose answer is out; one that is receiving a file goes only when nothing else
// can, since a player that pauses reading holds its download idle for a while. Within each, the
// connection idle the longest goes.
class ConnectionLimits {
public:
    ConnectionLimits(int perClient, int total) : m_perClient(perClient), m_total(total) {}
    // Whether one more connection from the address may open; counts it when so.
    bool admit(const QByteArray& address);
    // An admitted connection, from now on one that may be closed to make room (by its worker).
    void track(PodcastConnection* connection, ServerWorker* worker, const QByteArray& address);
    // Called by a closing connection (tracked or not) on its own thread.
    void release(PodcastConnection* connection, const QByteArray& address);

private:
    struct Tracked {
        QByteArray address;
        ServerWorker* worker = nullptr;
        bool evicted = false; // asked to close; no longer counted
    };
    void forget(const QByteArray& address);
    bool evictOne();

    std::mutex m_mutex;
    QHash<QByteArray, int> m_open;
    QHash<PodcastConnection*, Tracked> m_connections;
    int m_openTotal = 0;
    const int m_perClient;
    const int m_total;
};

// One accepted connection, on its worker's thread: reads the request's header block, answers it
// and closes.
//
// A file body goes from the file to the socket in the kernel (sendfile), a piece at a time, the
// file's stamp checked after each: once it moved, the body ends there, short of its length, and
// the client sees a broken transfer. Bytes handed over that way are references to the file's
// pages until the client has read them, so a rewrite after the check would still reach the
// client. The body's last stretch therefore goes copied: read into the worker's buffer, the
// stamp checked after the read, then handed to the socket. That stretch is longer than all the
// sockets between the server and a client can hold, so by the time its last piece is read every
// byte sent by reference has been read by the client, and the check after that read tells that
// none of them changed before. A body shorter than the stretch goes copied whole. A copied piece
// the socket does not take at once is read again when it takes more, so a download that waits
// on its client holds none of the file in memory.
class PodcastConnection {
public:
    PodcastConnection(int socket, ServerWorker& worker, QByteArray clientAddress, quint64 serial);
    ~PodcastConnection();
    PodcastConnection(const PodcastConnection&) = delete;
    PodcastConnection& operator=(const PodcastConnection&) = delete;

    // Reads what has arrived and answers once the header block is complete.
    void start();
    // The socket reported something (readable, writable, hung up): moves on as far as it can.
    void handleEvents(uint32_t events);
    // When the connection is next looked at: closed then unless it moved on.
    qint64 deadlineMs() const { return m_deadlineMs; }
    // Closes the connection once its time is up (true when it did). A connection sending its
    // answer is up only once its client has taken nothing for the timeout.
    bool closeWhenExpired(qint64 nowMs);

    // When the connection last moved: accepted, bytes of its answer taken by the socket, or
    // bytes seen leaving the socket for the client. Bytes of a request do not count, so a request
    // that trickles in grows old.
    qint64 lastActivityMs() const { return m_lastActivityMs.load(std::memory_order_relaxed); }
    bool isClosed() const { return m_phase == Phase::closed; }
    // How readily the connection is closed to make room for another, lowest first: still
    // reading its request, answered and closing, sending its answer.
    int evictionOrder() const;
    // Tells this connection from a later one at the same address.
    quint64 serial() const { return m_serial; }
    // Closes the connection; on its own thread. Its worker frees it afterwards.
    void close();

private:
    enum class Phase { reading, sending, closing, closed };

    void readRequest();
    void answer(const QByteArray& header);
    // Sends what can be sent now; waits for the socket to take more when it is full.
    void send();
    bool sendPending();
    bool sendByReference();
    bool sendCopied();
    void finish();
    void drainAfterAnswer();
    void restartTimer(std::chrono::milliseconds timeout);
    // The socket took that many bytes of the answer.
    void handedToSocket(qint64 count);
    // Whether the client took bytes from the socket since the last look.
    bool clientTookBytes();

    int m_socket;
    ServerWorker& m_worker;
    std::shared_ptr<const LocalPodcastServer::OpenFile> m_file;
    // Written on the connection's thread; read by others choosing one to close.
    std::atomic<Phase> m_phase{Phase::reading};
    qint64 m_deadlineMs = 0;
    std::chrono::milliseconds m_timeout;
    QByteArray m_received;
    QByteArray m_pending; // head (and inline body) not yet sent
    qsizetype m_pendingSent = 0;
    qint64 m_fileOffset = 0;
    qint64 m_fileRemaining = 0;
    qint64 m_referenceEnd = 0;       // where the copied stretch of the body starts
    qint64 m_handedBytes = 0;        // of the answer, taken by the socket so far
    qint64 m_deliveredSeen = 0;      // of those, gone from the socket to the client at the last look
    bool m_copyOnly = false;         // the file system cannot hand files to sockets
    bool m_requestLeftBytes = false; // the client sent more than the answered header block
    QByteArray m_clientAddress;
    const quint64 m_serial;
    std::atomic<qint64> m_lastActivityMs{0};
};

// One thread serving connections with an event loop of its own. Every worker watches the one
// listening socket, and the system wakes one of them per arriving connection, so they do not
// all run for each one.
class ServerWorker {
public:
    ServerWorker(int listeningSocket, QString rootDirectory, std::shared_ptr<std::atomic<qint64>> timeoutMs,
                 std::shared_ptr<ConnectionLimits> limits, qint64 copiedTailBytes);
    ~ServerWorker();
    ServerWorker(const ServerWorker&) = delete;
    ServerWorker& operator=(const ServerWorker&) = delete;

    bool isReady() const { return m_poll >= 0 && m_wake >= 0; }
    void start(int index);
    // Ends the thread after closing its connections; waits for it.
    void stop();
    // Asks the thread to close one of its connections (any thread).
    void requestClose(PodcastConnection* connection, quint64 serial);

    const QString& rootDirectory() const { return m_rootDirectory; }
    std::chrono::milliseconds timeout() const { return std::chrono::milliseconds(m_timeoutMs->load()); }
    ConnectionLimits& limits() { return *m_limits; }
    // How much of the end of a body goes copied instead of by reference (see PodcastConnection).
    qint64 copiedTailBytes() const { return m_copiedTailBytes; }
    // Room for a piece of a file (kChunkBytes), made on first use and shared by this thread's
    // connections, each of which is done with it before the thread turns to another: a new
    // allocation of that size for every piece costs the system far more than the copy into it.
    char* pieceBuffer();
    // Wakes the loop in time for a connection's deadline.
    void noteDeadline(qint64 deadlineMs);
    // Takes a connection's socket out of the event loop (on the worker's thread).
    void unwatch(int socket);

private:
    void run();
    void acceptConnections();
    void watchListeningSocket(bool watch);
    void closeRequested();
    void closeExpired(qint64 nowMs);
    void freeClosed();

    int m_listeningSocket;
    QString m_rootDirectory;
    std::shared_ptr<std::atomic<qint64>> m_timeoutMs;
    std::shared_ptr<ConnectionLimits> m_limits;
    qint64 m_copiedTailBytes;
    int m_poll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    bool m_listening = false;
    qint64 m_resumeAcceptingMs = 0;
    qint64 m_nextSweepMs = 0;
    std::unique_ptr<char[]> m_pieceBuffer;
    std::vector<std::unique_ptr<PodcastConnection>> m_connections;
    std::mutex m_requestsMutex;
    std::vector<std::pair<PodcastConnection*, quint64>> m_closeRequests;
    quint64 m_nextSerial = 0;
};

// The threads that serve connections.
class LocalPodcastServer::Workers {
public:
    Workers(int count, int listeningSocket, const QString& rootDirectory, std::chrono::milliseconds timeout,
            std::shared_ptr<ConnectionLimits> limits);
    ~Workers();

    void setRequestTimeout(std::chrono::milliseconds timeout);

private:
    std::vector<std::unique_ptr<ServerWorker>> m_workers;
    std::shared_ptr<std::atomic<qint64>> m_timeoutMs;
};

} // namespace Wavelore
