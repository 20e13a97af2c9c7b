#include "CuemarkKit/Views/ImagePreviewDialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace Cuemark {

ImagePreviewDialog::ImagePreviewDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Preview"));
    auto* column = new QVBoxLayout(this);
    m_picture = new QLabel(this);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setTextFormat(Qt::PlainText);
    column->addWidget(m_picture, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

void ImagePreviewDialog::showPicture(const QUuid& imageId, const QByteArray& bytes)
{
    m_imageId = imageId;
    QPixmap picture;
    if (!picture.loadFromData(bytes)) {
        m_picture->setPixmap({});
        m_picture->setText(QStringLiteral("This picture cannot be shown."));
        return;
    }
    // Large pictures are shown whole, at most two thirds of the screen.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QSize limit = screen ? screen->availableSize() * 2 / 3 : QSize(900, 700);
    if (picture.width() > limit.width() || picture.height() > limit.height()) {
        picture = picture.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    m_picture->setText({});
    m_picture->setPixmap(picture);
    adjustSize();
}

bool ImagePreviewDialog::showsPicture() const
{
    return !m_picture->pixmap().isNull();
}

} // namespace Cuemark
