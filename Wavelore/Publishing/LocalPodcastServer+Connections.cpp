#include "Wavelore/Publishing/LocalPodcastServer+Connections.h"

#include <QStringDecoder>

#include <unistd.h>

namespace Wavelore {

PodcastConnection::PodcastConnection(qintptr socketDescriptor, QString rootDirectory,
                                     std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent)
    , m_rootDirectory(std::move(rootDirectory))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeout);
    connect(&m_timer, &QTimer::timeout, this, &PodcastConnection::abort);
    connect(&m_socket, &QTcpSocket::readyRead, this, &PodcastConnection::readRequest);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, &PodcastConnection::sendNextChunk);
    connect(&m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &PodcastConnection::abort);
    if (!m_socket.setSocketDescriptor(socketDescriptor)) {
        ::close(static_cast<int>(socketDescriptor));
        deleteLater();
        return;
    }
    m_timer.start();
    readRequest();
}

void PodcastConnection::readRequest()
{
    if (m_answering) {
        // Whatever follows the header block (a body, a second request) is not answered; it is
        // read and dropped so that closing the connection cannot cut the answer short.
        m_socket.skip(m_socket.bytesAvailable());
        return;
    }
    const qsizetype searchFrom = std::max<qsizetype>(0, m_received.size() - 3);
    m_received += m_socket.read(LocalPodcastServer::kMaxRequestBytes + 4 - m_received.size());
    const qsizetype end = m_received.indexOf("\r\n\r\n", searchFrom);
    if (end >= 0 && end + 4 <= LocalPodcastServer::kMaxRequestBytes) {
        answer(m_received.left(end + 4));
    } else if (m_received.size() >= LocalPodcastServer::kMaxRequestBytes) {
        abort();
    }
}

void PodcastConnection::answer(const QByteArray& header)
{
    m_answering = true;
    m_received.clear();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(header);
    if (decoder.hasError()) {
        abort();
        return;
    }
    const LocalPodcastServer::Response response = LocalPodcastServer::response(m_rootDirectory, text);
    m_timer.start();
    if (response.kind == LocalPodcastServer::Response::Kind::inlineBytes || !response.sendsBody) {
        m_socket.write(response.bytes);
        finish();
        return;
    }
    m_file.setFileName(response.filePath);
    m_socket.write(response.bytes);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !m_file.seek(response.start)) {
        // The client holds a head without its body; closing the connection tells it so.
        finish();
        return;
    }
    m_remaining = response.end - response.start;
    sendNextChunk();
}

void PodcastConnection::sendNextChunk()
{
    if (!m_answering || m_finishing) {
        return;
    }
    m_timer.start();
    if (m_socket.bytesToWrite() > 0) {
        return;
    }
    if (m_remaining <= 0) {
        finish();
        return;
    }
    const QByteArray chunk = m_file.read(std::min(m_remaining, LocalPodcastServer::kChunkBytes));
    if (chunk.isEmpty()) {
        // The file shrank since its size was read: the body ends short and the close says so.
        finish();
        return;
    }
    m_remaining -= chunk.size();
    if (m_socket.write(chunk) < 0) {
        abort();
    }
}

void PodcastConnection::finish()
{
    m_finishing = true;
    m_file.close();
    // Sends whatever is still buffered, then closes; disconnected() deletes the connection.
    m_socket.disconnectFromHost();
    if (m_socket.state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
    }
}

void PodcastConnection::abort()
{
    m_finishing = true;
    m_timer.stop();
    m_file.close();
    m_socket.abort();
    deleteLater();
}

LocalPodcastServer::Workers::Workers(int count)
{
    for (int i = 0; i < count; ++i) {
        Worker worker;
        worker.thread = std::make_unique<QThread>();
        worker.thread->setObjectName(QStringLiteral("LocalPodcastServer-%1").arg(i));
        worker.host = new QObject;
        worker.host->moveToThread(worker.thread.get());
        QObject::connect(worker.thread.get(), &QThread::finished, worker.host, &QObject::deleteLater);
        worker.thread->start();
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

void LocalPodcastServer::Workers::adopt(qintptr socketDescriptor, const QString& rootDirectory,
                                        std::chrono::milliseconds timeout)
{
    QObject* host = m_workers[m_next].host;
    m_next = (m_next + 1) % m_workers.size();
    QMetaObject::invokeMethod(
        host, [host, socketDescriptor, rootDirectory, timeout] { new PodcastConnection(socketDescriptor, rootDirectory, timeout, host); },
        Qt::QueuedConnection);
}

} // namespace Wavelore
