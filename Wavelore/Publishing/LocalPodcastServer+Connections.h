#pragma once

#include "Wavelore/Publishing/LocalPodcastServer.h"

#include <QFile>
#include <QObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace Wavelore {

// One accepted connection, on a worker thread: reads the request's header block, answers it
// and closes. File bodies go out a chunk at a time, the next chunk read only once the socket
// has handed the previous one to the system.
class PodcastConnection : public QObject {
    Q_OBJECT
public:
    PodcastConnection(qintptr socketDescriptor, QString rootDirectory, std::chrono::milliseconds timeout,
                      QObject* parent);

private:
    void readRequest();
    void answer(const QByteArray& header);
    void sendNextChunk();
    void finish();
    void abort();

    QTcpSocket m_socket;
    QTimer m_timer;
    QString m_rootDirectory;
    QByteArray m_received;
    QFile m_file;
    qint64 m_remaining = 0;
    bool m_answering = false;
    bool m_finishing = false;
};

// The threads that serve connections, each with its own event loop; new connections are
// handed out in turn.
class LocalPodcastServer::Workers {
public:
    explicit Workers(int count);
    ~Workers();

    void adopt(qintptr socketDescriptor, const QString& rootDirectory, std::chrono::milliseconds timeout);

private:
    struct Worker {
        std::unique_ptr<QThread> thread;
        QObject* host = nullptr; // lives on the thread; owns its connections
    };
    std::vector<Worker> m_workers;
    std::size_t m_next = 0;
};

} // namespace Wavelore
