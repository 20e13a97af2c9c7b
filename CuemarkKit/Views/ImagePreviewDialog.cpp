/*
 * Shows one picture at a time from its encoded bytes, fitted to two thirds of the screen. A
 * request first asks the decoder for a finished pixmap; if there is none yet, the label is emptied
 * and the decoder's signal completes the job later. Both paths end in the same display step, and
 * the remembered id and bytes tie a late result to the current request.
 */
#include "CuemarkKit/Views/ImagePreviewDialog.h"

#include "CuemarkKit/Views/ShownPictures.h"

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
    // Large pictures are shown whole, at most two thirds of the screen: a chapter's picture is up
    // to 1400 pixels square and a cover larger, so each is read at that size on the pool.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // An available area of 1920 by 1080 gives a limit of 1280 by 720.
    const QSize limit = screen ? screen->availableSize() * 2 / 3 : QSize(900, 700);
    m_pictures = new ShownPictures(limit, false, 0, this);
    connect(m_pictures, &ShownPictures::decoded, this, [this](const QUuid& id) {
        // A decode begun for an earlier picture may end after another was requested; its result is
        // dropped here.
        if (id != m_imageId) {
            return;
        }
        if (const std::optional<QPixmap> picture = m_pictures->picture(id, m_bytes)) {
            showDecoded(*picture);
        }
    });
}

void ImagePreviewDialog::showPicture(const QUuid& imageId, const QByteArray& bytes)
{
    m_imageId = imageId;
    m_bytes = bytes;
    m_pictures->keepOnly({imageId});
    if (const std::optional<QPixmap> picture = m_pictures->picture(imageId, bytes)) {
        showDecoded(*picture);
        return;
    }
    // Shown once decoded.
    m_picture->setPixmap({});
    m_picture->setText({});
}

void ImagePreviewDialog::showDecoded(const QPixmap& picture)
{
    // A null pixmap means the bytes did not decode; an empty optional, handled by the callers,
    // means not ready yet.
    if (picture.isNull()) {
        m_picture->setPixmap({});
        m_picture->setText(QStringLiteral("This picture cannot be shown."));
        return;
    }
    // QLabel holds either text or a pixmap, so clearing the text after setting the picture would
    // remove the picture.
    m_picture->setText({});
    m_picture->setPixmap(picture);
    adjustSize();
}

bool ImagePreviewDialog::showsPicture() const
{
    // False while a decode is pending as well as after a failed one.
    return !m_picture->pixmap().isNull();
}

} // namespace Cuemark
