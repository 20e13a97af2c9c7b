#pragma once

#include "Platform/HostInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace Wavelore {

class StorageManager;

// The built-in HTTP server through which podcast applications on the local network read the
// feed documents and the media of the library, read-only: the documents directly in the root
// folder ("XXXXXXXX-XXX.xml") and the files below its "Feeds" folder. Nothing else there (the
// store, its journal, "Tools") is served, nor anything reached through a link that leads out of
// the served set. GET and HEAD, entity tags, conditional requests and single byte ranges; one
// request per connection, every answer closes it. Open connections are capped per client
// address and in all, so neither one client nor many idle ones can keep others out.
//
// The object lives on the main thread. Connections are accepted and served on a few threads of
// their own, so slow disks or many downloads never hold up the user interface.
class LocalPodcastServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
public:
    static constexpr quint16 kDefaultPort = 8976;
    // How much of a request's header block is read at most, and how long it may take to arrive.
    static constexpr qsizetype kMaxRequestBytes = 65536;
    static constexpr std::chrono::milliseconds kRequestTimeout{30'000};
    // The largest piece of a file handed to a connection at a time.
    static constexpr qint64 kChunkBytes = 262144;
    // Connections open at once from one client address, and in all (lowered further when the
    // descriptor limit is small). A connection beyond the first is closed on arrival; one beyond
    // the second takes the place of another: of one that has not sent its whole request, else of
    // one already answered, and of one receiving a file only when nothing else can go.
    static constexpr int kMaxConnectionsPerClient = 32;
    static constexpr int kMaxConnections = 1024;

    // Serves the storage manager's root folder. Port 0 lets the system choose (tests); the
    // chosen port is then the one in baseURL.
    explicit LocalPodcastServer(const StorageManager& storage, quint16 port = kDefaultPort,
                                Platform::HostNameSources hostNameSources = Platform::HostNameSources::system(),
                                QObject* parent = nullptr);
    ~LocalPodcastServer() override;

    // Starts listening on every local address unless already listening. A failure is logged
    // and shows in isRunning; a later call tries again.
    void start();

    bool isRunning() const { return m_isRunning; }
    // Why the last start failed ("port 8976: Address already in use"); none after a start that
    // succeeded or before any.
    const std::optional<QString>& startError() const { return m_startError; }
    quint16 port() const { return m_port; }
    const QString& rootDirectory() const { return m_rootDirectory; }

    // "http://<host>:<port>" with the host of Platform::localNetworkHost, computed on each read.
    QUrl baseURL() const;

    // How long a connection may take to send its request (and may stall while receiving an
    // answer) before it is closed.
    void setRequestTimeout(std::chrono::milliseconds timeout);
    // The most connections open at once in all; takes effect at start(). The descriptor limit
    // may lower it further.
    void setMaxConnections(int count) { m_maxConnections = count; }

    // A file opened for one answer: its validators, length and body all come from this one
    // file, even when a writer replaces the document at its path meanwhile. Its stamp is the one
    // its answer's head tells; `status` is what the system said of it then.
    class OpenFile {
    public:
        OpenFile(int descriptor, const struct stat& status);
        ~OpenFile();
        OpenFile(const OpenFile&) = delete;
        OpenFile& operator=(const OpenFile&) = delete;
        int descriptor() const { return m_descriptor; }
        // Whether the file's bytes may have changed since it was opened (its size or either
        // time moved), or its state can no longer be read: another program rewriting it in
        // place. Moving, removing or a new mode move its change time as a write does, and
        // nothing tells them apart from one.
        bool changedSinceOpened() const;

    private:
        int m_descriptor;
        struct stat m_status;
    };

    // An answer: either complete bytes, or a head followed by a span of a file.
    struct Response {
        enum class Kind { inlineBytes, file };
        Kind kind = Kind::inlineBytes;
        // The whole answer (inlineBytes) or the head (file).
        QByteArray bytes;
        QString filePath;
        // The file the head describes; none when it could not be opened (the head goes alone).
        std::shared_ptr<const OpenFile> openFile;
        qint64 start = 0; // inclusive
        qint64 end = 0;   // exclusive
        bool sendsBody = false;
    };
    using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

    // The answer to one request's text (its header block). Never fails: every problem becomes
    // an answer. Safe on any thread.
    static Response response(const QString& rootDirectory, const QString& requestText);

    static QByteArray responseHead(const QByteArray& status, const QByteArray& contentType, HeaderList headers);
    static Response inlineResponse(const QByteArray& status, const QByteArray& body, const QByteArray& contentType,
                                   HeaderList headers = {});
    // Request header names (lower case) to their values; a later line replaces an earlier one.
    static QHash<QString, QString> parseHeaders(const QStringList& lines);
    static bool isNotModified(const QHash<QString, QString>& headers, const QByteArray& etag,
                              const QDateTime& lastModified);
    // The span [start, end) that a range line asks for, or none (the full answer then): one
    // range in the unit "bytes", any other unit ignored.
    static std::optional<std::pair<qint64, qint64>> parseRange(const QString& line, qint64 size);
    // The request target's path relative to the root: scheme and authority of an absolute
    // target and the query dropped, percent-decoded (kept as sent when that fails), empty
    // pieces and pieces that are exactly "." or ".." removed.
    static QString requestPath(const QString& target);
    // Whether a relative path is one the server may answer with a file.
    static bool isServedPath(const QString& relativePath);

Q_SIGNALS:
    void isRunningChanged(bool isRunning);

private:
    class Workers;

    void setRunning(bool running);

    QString m_rootDirectory;
    quint16 m_port;
    Platform::HostNameSources m_hostNameSources;
    bool m_isRunning = false;
    std::optional<QString> m_startError;
    std::chrono::milliseconds m_requestTimeout = kRequestTimeout;
    int m_maxConnections = kMaxConnections;
    int m_listeningSocket = -1;
    std::unique_ptr<Workers> m_workers;
};

} // namespace Wavelore
