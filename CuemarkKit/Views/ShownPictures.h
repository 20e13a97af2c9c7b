#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QUuid>

#include <optional>

namespace Cuemark {

// The store's pictures as one view shows them: each decoded once, on the thread pool, at the size
// the view shows it, its corners rounded, and kept under its id. A tag's cover is commonly 3000
// pixels square and a chapter picture up to 1400: decoding one on the main thread holds the
// window, and scaling one at every paint holds it again. Ids are never reused for other bytes.
// Main thread only.
class ShownPictures : public QObject {
    Q_OBJECT
public:
    // `bounds`: the size a picture is fitted within, in its own shape; `enlarge`: whether a smaller
    // picture grows to it; `radius`: its corners' radius.
    ShownPictures(QSize bounds, bool enlarge, int radius, QObject* parent = nullptr);

    // The picture with that id and display data as the view shows it, once decoded: a null pixmap
    // when the data is no picture. Otherwise none, the decoding starts, and decoded(id) follows.
    std::optional<QPixmap> picture(const QUuid& id, const QByteArray& data);

    // Forgets the pictures of every other id.
    void keepOnly(const QSet<QUuid>& ids);

    // Whether a picture asked for is still being decoded.
    bool isDecoding() const { return !m_decoding.isEmpty(); }

Q_SIGNALS:
    void decoded(const QUuid& id);

private:
    QSize m_bounds;
    bool m_enlarge;
    int m_radius;
    QHash<QUuid, QPixmap> m_pictures;
    QSet<QUuid> m_decoding;
};

// The picture clipped to a rectangle with rounded corners of the radius.
QImage roundedPicture(const QImage& picture, int radius);

} // namespace Cuemark
