#pragma once

#include <QByteArray>
#include <QDialog>
#include <QUuid>

class QLabel;

namespace Cuemark {

// A plain preview of one picture, shown from its bytes in memory.
class ImagePreviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImagePreviewDialog(QWidget* parent = nullptr);

    // Shows the picture; bytes that do not decode show a note instead.
    void showPicture(const QUuid& imageId, const QByteArray& bytes);
    const QUuid& imageId() const { return m_imageId; }
    bool showsPicture() const;

private:
    QUuid m_imageId;
    QLabel* m_picture;
};

} // namespace Cuemark
