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
// and a view redrawn after a library change reads no file. A picture asked for at a size no
// larger than one already kept of the same file is made from that one, not read again: the
// feed's artwork shown in the header and smaller in a browser's rows is read once. Main thread only.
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

    // How many times a file was read and decoded so far (pictures made from kept ones aside).
    int filesRead() const { return m_filesRead; }

    // Pictures larger than this are not the library's pictures and are not read.
    static constexpr qint64 kMaxBytes = 20 * 1024 * 1024;

Q_SIGNALS:
    void decoded(const QString& path);

private:
    struct Kept {
        QPixmap pixmap;
        QSize original; // the file's own size, as far as it was read
        Fit fit;
    };
    // A kept picture of the same file version that this one can be made from, scaled down.
    const Kept* keptToScaleFrom(const QString& fileKey, QSize size, Fit fit);

    QCache<QString, Kept> m_pictures;
    QSet<QString> m_decoding;
    int m_filesRead = 0;
};

} // namespace Wavelore
