/*
 * Answers requests for row pictures at once with whatever is held, and signals imageLoaded when
 * something better has arrived. image() splits the work: files under the library root go to the
 * shared PictureCache, whose decoded signal the constructor passes on, while web addresses are
 * downloaded, checked for size, decoded on the pool and kept by store(). m_started remembers what
 * was asked for, so a web address is requested once. m_inFlight covers downloads, pool decodes and
 * library reads, and every path that raises it needs exactly one matching decrement. Only decode()
 * runs off the loader's own thread.
 */
#include "Wavelore/Views/Shared/RemoteImageLoader.h"

#include "Platform/Async/Concurrent.h"
#include "Platform/Symbols.h"
#include "Wavelore/Subscriptions/HttpFetch.h"
#include "Wavelore/Views/Shared/PictureCache.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

namespace Wavelore {

namespace {

// Reads the picture no larger than rows keep it. Blocking: for the thread pool; a picture of
// 3000 pixels square, as podcasts give them, takes a tenth of a second or more to read whole.
QImage decode(QIODevice& device)
{
    QImageReader reader(&device);
    // The bytes are capped already; the decoded size is capped too, so a tiny file that
    // claims a huge picture cannot take the memory.
    reader.setAllocationLimit(64);
    const QSize original = reader.size();
    // A decoder that scales while it reads (JPEG's does) never holds the full picture.
    if (original.isValid() &&
        (original.width() > RemoteImageLoader::kMaxSide || original.height() > RemoteImageLoader::kMaxSide)) {
        // Keeps the shape: 3000 by 2000 is read as 512 by 341.
        reader.setScaledSize(original.scaled(RemoteImageLoader::kMaxSide, RemoteImageLoader::kMaxSide,
                                             Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    // Catches pictures whose size the reader could not tell beforehand, and which were therefore
    // read unscaled.
    if (!image.isNull() &&
        (image.width() > RemoteImageLoader::kMaxSide || image.height() > RemoteImageLoader::kMaxSide)) {
        image = image.scaled(RemoteImageLoader::kMaxSide, RemoteImageLoader::kMaxSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    return image;
}

} // namespace

RemoteImageLoader::RemoteImageLoader(QNetworkAccessManager& network, QString libraryRoot, QObject* parent)
    : QObject(parent), m_network(network), m_libraryRoot(std::move(libraryRoot))
{
    // The cache is shared, so this also hears of files that other views asked for. Removing the
    // path tells whether this loader counted the read, and the m_started test keeps it from
    // announcing pictures nobody requested here.
    connect(&PictureCache::shared(), &PictureCache::decoded, this, [this](const QString& path) {
        if (m_libraryDecoding.remove(path)) {
            --m_inFlight;
        }
        const QUrl url = QUrl::fromLocalFile(path);
        if (m_started.contains(url)) {
            Q_EMIT imageLoaded(url);
        }
    });
}

bool RemoteImageLoader::isLibraryFile(const QUrl& url) const
{
    if (!url.isLocalFile() || m_libraryRoot.isEmpty()) {
        return false;
    }
    const QFileInfo info(url.toLocalFile());
    // A regular file only: reading a pipe or a device would hold the window.
    if (!info.isFile()) {
        return false;
    }
    // Canonical paths have links and ".." resolved, so a link inside the library that points
    // outside it is refused.
    const QString root = QFileInfo(m_libraryRoot).canonicalFilePath();
    const QString path = info.canonicalFilePath();
    // The added slash stops a sibling from matching: with the root /a/lib, /a/library/x.png is not
    // inside. An empty root means the folder does not exist.
    return !root.isEmpty() && path.startsWith(root + QLatin1Char('/'));
}

bool RemoteImageLoader::isFetchable(const QUrl& url)
{
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return !url.host().isEmpty();
    }
    // Local addresses pass this test; whether one may be read is decided by isLibraryFile(), and
    // the redirect handler rejects them separately.
    return url.isLocalFile();
}

QImage RemoteImageLoader::image(const QUrl& url, QSize shown)
{
    if (url.isLocalFile()) {
        if (!isLibraryFile(url)) {
            return {};
        }
        // The shared cache keys the file by its version: a replaced picture is read again. The
        // read counts as in flight before it is asked for: its end may be told at once.
        const QString path = url.toLocalFile();
        m_started.insert(url);
        // Rows ask again at each repaint, so a path still being decoded must not be counted twice.
        if (!m_libraryDecoding.contains(path)) {
            m_libraryDecoding.insert(path);
            ++m_inFlight;
        }
        if (const std::optional<QPixmap> picture =
                PictureCache::shared().picture(path, shown.boundedTo(QSize(kMaxSide, kMaxSide)), PictureCache::Fit::within)) {
            // Answered without waiting, so the count is taken back. If the decoded signal already
            // did that, the path is gone from the set and nothing is subtracted twice.
            if (m_libraryDecoding.remove(path)) {
                --m_inFlight;
            }
            QImage image = picture->toImage();
            if (image.isNull()) {
                // A null picture here is a final answer, the file being unusable, so the earlier
                // picture is dropped too.
                m_images.remove(url);
            } else if (const QImage* before = m_images.object(url); !before || before->cacheKey() != image.cacheKey()) {
                m_images.insert(url, new QImage(image));
            }
            return image;
        }
        // Library pictures are kept in m_images as well for this case: the shared cache has
        // nothing yet for the new version, but the row can go on showing the old one.
        const QImage* before = m_images.object(url);
        return before ? *before : QImage();
    }
    if (const QImage* cached = m_images.object(url)) {
        return *cached;
    }
    if (m_started.contains(url) || !isFetchable(url)) {
        return {};
    }
    m_started.insert(url);
    QNetworkRequest request = makeRequest(url);
    // Never follow a redirect from https down to http, nor to another scheme.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network.get(request);
    ++m_inFlight;
    // Run when headers arrive and again as data does, because a declared length may be missing or
    // wrong. Nothing is read before the end, so bytesAvailable() is the whole body so far.
    auto tooLarge = [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((length.isValid() && length.toLongLong() > kMaxImageBytes) || reply->bytesAvailable() > kMaxImageBytes) {
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, tooLarge);
    connect(reply, &QNetworkReply::readyRead, reply, tooLarge);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (!isFetchable(target) || target.isLocalFile()) {
            reply->abort();
        }
    });
    // An aborted reply finishes too, with an error set, so the count comes down here for refused
    // downloads as well.
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        --m_inFlight;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            return;
        }
        QByteArray bytes = reply->readAll();
        if (bytes.size() > kMaxImageBytes) {
            return;
        }
        // The bytes move into the task, which owns them while decoding; it is mutable because
        // QBuffer wants a non-const array.
        decodeOnThePool(url, [bytes = std::move(bytes)]() mutable {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            return decode(buffer);
        });
    });
    return {};
}

void RemoteImageLoader::decodeOnThePool(const QUrl& url, std::function<QImage()> read)
{
    ++m_inFlight;
    // Passing this as context brings the continuation back to the loader's thread, where
    // m_inFlight and m_images may be touched.
    QtConcurrent::run(&Platform::workPool(), std::move(read)).then(this, [this, url](const QImage& image) {
        --m_inFlight;
        store(url, image);
    });
}

void RemoteImageLoader::store(const QUrl& url, QImage image)
{
    if (image.isNull()) {
        return;
    }
    // The cache takes ownership of the pointer and, each entry costing 1, holds up to 200
    // pictures.
    m_images.insert(url, new QImage(std::move(image)));
    Q_EMIT imageLoaded(url);
}

void RemoteImageLoader::paintThumbnail(QPainter& painter, const QRect& rect, const QImage& image,
                                       const QString& fallbackSymbol, int placeholderWidth, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!image.isNull()) {
        // Fitted and placed at the top left, not centred: a 512 by 256 picture in an 80 by 60
        // rectangle is drawn 80 by 40. The rounded corners follow the fitted size, not the
        // rectangle.
        const QSize fitted = image.size().scaled(rect.size(), Qt::KeepAspectRatio);
        const QRect target(rect.topLeft(), fitted);
        QPainterPath clip;
        clip.addRoundedRect(target, radius, radius);
        painter.setClipPath(clip);
        painter.drawImage(target, image);
    } else {
        const QRect box(rect.left(), rect.top(), placeholderWidth, rect.height());
        QPainterPath clip;
        clip.addRoundedRect(box, radius, radius);
        QColor grey(Qt::gray);
        grey.setAlphaF(0.15);
        painter.fillPath(clip, grey);
        const int side = std::min(box.width(), box.height()) / 2;
        const QRect symbol(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        painter.setOpacity(0.5);
        Platform::symbolIcon(fallbackSymbol).paint(&painter, symbol);
    }
    painter.restore();
}

} // namespace Wavelore
