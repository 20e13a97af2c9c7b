#pragma once

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

#include <optional>

namespace Wavelore {

// The library's stored pictures (a feed's artwork, an episode's thumbnail, a row's picture) as
// the views show them: each is decoded once, on the thread pool, at the size it is shown (a
// podcast's artwork is commonly 3000 pixels square and is stored as it came), and kept under its
// file's path, change time and length, so a picture replaced under the same name is read again
// and a view redrawn after a library change reads no file. Main thread only.
class PictureCache : public QObject {
    Q_OBJECT
public:
    // How the picture meets the size asked for: fitted within it in its own shape, never
    // enlarged; or filling it, cut to it around its centre.
    enum class Fit { within, filling };

    // The one cache the program's views share.
    static PictureCache& shared();

    explicit PictureCache(QObject* parent = nullptr);

    // The picture at `path` at `size` (device pixels) when it is decoded already: a null pixmap
    // when the file is missing, too large or not a picture. Otherwise none, and the decoding
    // starts; decoded(path) follows once it is there.
    std::optional<QPixmap> picture(const QString& path, QSize size, Fit fit);

    // Whether a picture asked for is still being decoded.
    bool isDecoding() const { return !m_decoding.isEmpty(); }

    // Pictures larger than this are not the library's pictures and are not read.
    static constexpr qint64 kMaxBytes = 20 * 1024 * 1024;

Q_SIGNALS:
    void decoded(const QString& path);

private:
    QCache<QString, QPixmap> m_pictures;
    QSet<QString> m_decoding;
};

} // namespace Wavelore
