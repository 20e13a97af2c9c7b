#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>

namespace TestSupport {

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests of network clients.
// Every request is recorded; the handler decides the answer. Runs on the test's event loop.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        QUrl url() const;
    };
    struct Response {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Close the connection without answering.
        bool drop = false;
        // Wait this long before answering (ms).
        int delayMs = 0;
        // Send the head and only this many bytes of the body, and hold the rest back until
        // releaseHeldBodies(): a server that stalls in the middle of a transfer. -1 sends it all.
        qint64 holdAfter = -1;
    };
    // An answer whose body was held back, as the server saw its connection.
    struct HeldAnswer {
        QByteArray target;
        qint64 bodySize = 0;
        qint64 bodyBytesSent = 0;
        // The client closed the connection (the server never closes one itself).
        bool closedByClient = false;
    };
    using Handler = std::function<Response(const Request&)>;

    explicit FakeHttpServer(Handler handler = {}, QObject* parent = nullptr);

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    const QList<Request>& requests() const { return m_requests; }
    // Every answer with a held body so far, in the order they were sent.
    QList<HeldAnswer> heldAnswers() const;
    // Sends the rest of every held body whose connection is still open.
    void releaseHeldBodies();

    static Response text(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
    // A permanent redirect (301) to the location, as a moved address answers.
    static Response movedTo(const QByteArray& location);

private:
    void onConnection();

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    struct Held;
    QList<std::shared_ptr<Held>> m_held;
};

} // namespace TestSupport
