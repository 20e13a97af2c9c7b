// The local server's reading of a request's header block, as a client on the network may send
// it, against a small library: an answer for everything, never a file outside the served set,
// and a range always inside the file.
#include "Wavelore/Publishing/LocalPodcastServer.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

struct Library {
    QTemporaryDir root;
    Library()
    {
        const auto write = [this](const QString& relative, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(root.filePath(relative)).absolutePath());
            QFile file(root.filePath(relative));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        };
        write(QStringLiteral("0A1B2C3D-4E5.xml"), "<rss/>");
        write(QStringLiteral("Feeds/show/EP/a.mp3"), QByteArray(300, 'a'));
        write(QStringLiteral("Feeds/show/The End..mp3"), "x");
        write(QStringLiteral("Wavelore.store"), "secret");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Library library;
    using Server = Wavelore::LocalPodcastServer;
    // The connection hands over only header blocks that are UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (decoder.hasError()) {
        return 0;
    }
    const Server::Response response = Server::response(library.root.path(), text);
    if (!response.bytes.startsWith("HTTP/1.1 ")) {
        std::abort();
    }
    if (response.kind == Server::Response::Kind::file) {
        const QString root = QFileInfo(library.root.path()).canonicalFilePath() + QLatin1Char('/');
        const qint64 fileSize = QFileInfo(response.filePath).size();
        if (!response.filePath.startsWith(root + QLatin1String("Feeds/")) &&
            response.filePath != root + QLatin1String("0A1B2C3D-4E5.xml")) {
            std::abort();
        }
        if (response.start < 0 || response.start > response.end || response.end > fileSize) {
            std::abort();
        }
    }
    for (const QString& line : text.split(QLatin1String("\r\n"))) {
        for (const qint64 fileSize : {qint64(0), qint64(1), qint64(300), std::numeric_limits<qint64>::max()}) {
            if (const auto span = Server::parseRange(line, fileSize);
                span && (span->first < 0 || span->first >= span->second || span->second > fileSize)) {
                std::abort();
            }
        }
    }
    return 0;
}
