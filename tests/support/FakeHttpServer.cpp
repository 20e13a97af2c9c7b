/*
 * Answers HTTP requests on the loopback interface from a handler, with everything driven by Qt
 * signals on the event loop. Bytes of a connection gather in its own buffer until a whole request
 * is there; that request is recorded, passed to the handler, and its response is written at once
 * or after a timer. A response that holds back part of its body leaves a shared record behind,
 * which the later release and the disconnect signal both update.
 */
#include "support/FakeHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace TestSupport {

// Shared by the server's list, the answering closure and the disconnect handler, so it outlives
// the connection. The socket deletes itself after disconnecting, hence the QPointer. The rest
// stays empty until the head has been written.
struct FakeHttpServer::Held {
    HeldAnswer answer;
    QPointer<QTcpSocket> socket;
    QByteArray rest;
};

// Returns copies, so a caller has to ask again to see later progress. An answer still waiting for
// its delay is already listed, with 0 bytes sent.
QList<FakeHttpServer::HeldAnswer> FakeHttpServer::heldAnswers() const
{
    QList<HeldAnswer> answers;
    for (const auto& held : m_held) {
        answers.append(held->answer);
    }
    return answers;
}

void FakeHttpServer::releaseHeldBodies()
{
    for (const auto& held : m_held) {
        if (held->socket && !held->answer.closedByClient && !held->rest.isEmpty()) {
            // The exchange empties the rest as it is sent, so a second release does not send it
            // twice.
            held->answer.bodyBytesSent += held->socket->write(std::exchange(held->rest, QByteArray()));
        }
    }
}

QUrl FakeHttpServer::Request::url() const
{
    // The host has no port and only makes the target parse as a full URL, for reading its path and
    // query.
    return QUrl(QStringLiteral("http://127.0.0.1") + QString::fromUtf8(target));
}

FakeHttpServer::FakeHttpServer(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler))
{
    // Port 0 lets the system pick a free one, which port() can report only after this call.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onConnection);
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

FakeHttpServer::Response FakeHttpServer::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    Response response;
    response.status = status;
    response.reason = status == 200 ? "OK" : "Status";
    response.headers.append({"Content-Type", contentType});
    response.body = body;
    return response;
}

FakeHttpServer::Response FakeHttpServer::movedTo(const QByteArray& location)
{
    Response response = text(301, {});
    response.reason = "Moved Permanently";
    response.headers.append({"Location", location});
    return response;
}

void FakeHttpServer::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // One read may bring several requests or part of one: the loop takes each complete
            // request and leaves an unfinished one in the buffer for the next readyRead.
            for (;;) {
                const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0) {
                    return;
                }
                Request request;
                const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.target = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0) {
                        // A repeated header keeps its last value.
                        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
                    }
                }
                const qsizetype length = request.headers.value("content-length", "0").toLongLong();
                // With the blank line found at 50 and a length of 10, the request is complete at
                // 64 bytes, the 4 being the separator.
                if (buffer->size() < headerEnd + 4 + length) {
                    return;
                }
                request.body = buffer->mid(headerEnd + 4, length);
                buffer->remove(0, headerEnd + 4 + length);
                // Recorded before the handler runs, so the handler already finds its own request
                // in requests().
                m_requests.append(request);

                Response response = m_handler ? m_handler(request) : text(404, "not found");
                QPointer<QTcpSocket> guard(socket);
                std::shared_ptr<Held> held;
                if (response.holdAfter >= 0 && request.method != "HEAD") {
                    held = std::make_shared<Held>();
                    held->answer.target = request.target;
                    held->answer.bodySize = response.body.size();
                    held->socket = socket;
                    m_held.append(held);
                    connect(socket, &QTcpSocket::disconnected, this, [held] { held->answer.closedByClient = true; });
                }
                auto answer = [guard, response, held, head = request.method == "HEAD"] {
                    if (!guard) {
                        return;
                    }
                    if (response.drop) {
                        guard->abort();
                        return;
                    }
                    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
                    bool hasLength = false;
                    for (const auto& [name, value] : response.headers) {
                        hasLength = hasLength || name.toLower() == "content-length";
                        out += name + ": " + value + "\r\n";
                    }
                    if (!hasLength) {
                        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
                    }
                    out += "\r\n";
                    if (held) {
                        // With holdAfter 3 and a body of 10 bytes, 3 go out and 7 are kept, while
                        // the default Content-Length still says 10, so the client goes on waiting.
                        const QByteArray sent = response.body.left(response.holdAfter);
                        held->rest = response.body.mid(sent.size());
                        held->answer.bodyBytesSent = sent.size();
                        out += sent;
                    } else if (!head) {
                        out += response.body;
                    }
                    guard->write(out);
                };
                if (response.delayMs > 0) {
                    // With the socket as context, Qt drops the pending call if the socket is
                    // destroyed first.
                    QTimer::singleShot(response.delayMs, socket, answer);
                } else {
                    answer();
                }
            }
        });
    }
}

} // namespace TestSupport
