#pragma once

#include <QByteArray>
#include <QDialog>
#include <QUuid>

class QLabel;
class QPixmap;

namespace Cuemark {

class ShownPictures;

// A plain preview of one picture, shown from its bytes in memory.
class ImagePreviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImagePreviewDialog(QWidget* parent = nullptr);

    // Shows the picture, decoded on the thread pool unless it is tiny; bytes that do not decode
    // show a note instead.
    void showPicture(const QUuid& imageId, const QByteArray& bytes);
    const QUuid& imageId() const { return m_imageId; }
    bool showsPicture() const;

private:
    void showDecoded(const QPixmap& picture);

    QUuid m_imageId;
    QByteArray m_bytes;
    QLabel* m_picture;
    ShownPictures* m_pictures;
};

} // namespace Cuemark
