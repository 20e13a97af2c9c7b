#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QPainter;
class QRect;

namespace Wavelore {

// Pictures that rows show from the web (thumbnails, directory artwork): fetched once each,
// only over http or https, never more than kMaxImageBytes, decoded on the thread pool no larger
// than kMaxSide, kept in a small cache. A library file (a feed's stored artwork) is the shared
// PictureCache's, decoded at the size it is shown and followed when it is replaced. A picture
// that cannot be had stays absent; nothing is reported.
class RemoteImageLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxImageBytes = 8LL * 1024 * 1024;
    // Pictures are kept no larger than this on their longer side.
    static constexpr int kMaxSide = 512;

    // Local pictures are read only from regular files inside `libraryRoot` (none without one):
    // an address from a feed or a directory must not make the window read any file, nor block
    // on a pipe or a device.
    RemoteImageLoader(QNetworkAccessManager& network, QString libraryRoot, QObject* parent = nullptr);

    static bool isFetchable(const QUrl& url);
    bool isLibraryFile(const QUrl& url) const;
    // The picture when it is loaded; otherwise a null image, and the first call starts its load.
    // A library file is read at `shown` (device pixels, fitted within); while a replaced one is
    // read again, the picture shown before stays.
    QImage image(const QUrl& url, QSize shown = QSize(kMaxSide, kMaxSide));
    // Loads currently running, their pictures' decoding included.
    int loadsInFlight() const { return m_inFlight; }

    // Draws a loaded picture scaled to fit the rectangle (nothing cropped) or the placeholder:
    // the symbol over a grey fill, `placeholderWidth` wide; both clipped to rounded corners.
    static void paintThumbnail(QPainter& painter, const QRect& rect, const QImage& image, const QString& fallbackSymbol,
                               int placeholderWidth, qreal radius);

Q_SIGNALS:
    void imageLoaded(const QUrl& url);

private:
    void decodeOnThePool(const QUrl& url, std::function<QImage()> read);
    void store(const QUrl& url, QImage image);

    QNetworkAccessManager& m_network;
    QString m_libraryRoot;
    QCache<QUrl, QImage> m_images{200};
    QSet<QUrl> m_started;
    // Library files asked for whose pictures are being decoded.
    QSet<QString> m_libraryDecoding;
    int m_inFlight = 0;
};

} // namespace Wavelore
