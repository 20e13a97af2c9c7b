#pragma once

#include "Wavelore/Publishing/LocalPodcastServer.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace Wavelore {

class PodcastConnection;

// The connections open at once, counted per client address and in all, shared by the worker
// threads. One client holding idle connections must not take every descriptor of the program,
// and many clients holding idle connections must not keep a new one out: when every place is
// taken, the connection that has been idle the longest is closed to make room.
class ConnectionLimits {
public:
    ConnectionLimits(int perClient, int total) : m_perClient(perClient), m_total(total) {}
    // Whether one more connection from the address may open; counts it when so.
    bool admit(const QByteArray& address);
    // An admitted connection, from now on one that may be closed to make room.
    void track(PodcastConnection* connection, const QByteArray& address);
    // Called by a closing connection (tracked or not) on its own thread.
    void release(PodcastConnection* connection, const QByteArray& address);

private:
    struct Tracked {
        QByteArray address;
        bool evicted = false; // asked to close; no longer counted
    };
    void forget(const QByteArray& address);
    bool evictLongestIdle();

    std::mutex m_mutex;
    QHash<QByteArray, int> m_open;
    QHash<PodcastConnection*, Tracked> m_connections;
    int m_openTotal = 0;
    const int m_perClient;
    const int m_total;
};

// One accepted connection, on a worker thread: reads the request's header block, answers it
// and closes. A file body goes from the file to the socket in the kernel (no copy through
// the program), at most kChunkBytes at a time and the next piece only once the socket has
// taken the previous one, so a slow client holds nothing in memory.
class PodcastConnection : public QObject {
    Q_OBJECT
public:
    PodcastConnection(int socket, QString rootDirectory, std::chrono::milliseconds timeout,
                      std::shared_ptr<ConnectionLimits> limits, QByteArray clientAddress, QObject* parent);
    ~PodcastConnection() override;

    // When the connection last moved: accepted, or bytes of its answer taken by the socket.
    // Bytes of a request do not count, so a request that trickles in grows old.
    qint64 lastActivityMs() const { return m_lastActivityMs.load(std::memory_order_relaxed); }
    // Closes the connection; to be called on its own thread.
    void close();

private:
    enum class Phase { reading, sending, closing };

    void readRequest();
    void answer(const QByteArray& header);
    // Sends what can be sent now; waits for the socket to take more when it is full.
    void send();
    bool sendPending();
    bool sendFromFile();
    void finish();
    void restartTimer(std::chrono::milliseconds timeout);

    int m_socket;
    std::shared_ptr<const LocalPodcastServer::OpenFile> m_file;
    Phase m_phase = Phase::reading;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    QTimer m_timer;
    std::chrono::milliseconds m_timeout;
    QString m_rootDirectory;
    QByteArray m_received;
    QByteArray m_pending; // head (and inline body) not yet sent
    qsizetype m_pendingSent = 0;
    qint64 m_fileOffset = 0;
    qint64 m_fileRemaining = 0;
    bool m_copyThroughMemory = false; // the file system cannot send files to sockets directly
    std::shared_ptr<ConnectionLimits> m_limits;
    QByteArray m_clientAddress;
    std::atomic<qint64> m_lastActivityMs{0};
};

// The threads that serve connections, each with its own event loop, all watching the one
// listening socket: whichever is free accepts the next connection.
class LocalPodcastServer::Workers {
public:
    Workers(int count, int listeningSocket, const QString& rootDirectory, std::chrono::milliseconds timeout,
            std::shared_ptr<ConnectionLimits> limits);
    ~Workers();

    void setRequestTimeout(std::chrono::milliseconds timeout);

private:
    struct Worker {
        std::unique_ptr<QThread> thread;
        QObject* host = nullptr; // lives on the thread; owns its notifier and connections
    };
    std::vector<Worker> m_workers;
    std::shared_ptr<std::atomic<qint64>> m_timeoutMs;
};

} // namespace Wavelore
