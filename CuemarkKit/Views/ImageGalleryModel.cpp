#include "CuemarkKit/Views/ImageGalleryModel.h"

#include "CuemarkKit/ChapterStoreBinding.h"

#include <QPainter>
#include <QPainterPath>

namespace Cuemark {

namespace {

QList<QUuid> idsOf(const QList<ChapterImage>& images)
{
    QList<QUuid> ids;
    for (const ChapterImage& image : images) {
        ids.append(image.id);
    }
    return ids;
}

// Gallery cells are small; a scaled copy keeps painting cheap.
constexpr int kCellSide = 72;
constexpr int kCornerRadius = 8;

} // namespace

QPixmap roundedPicture(const QPixmap& picture, int radius)
{
    QPixmap result(picture.size());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(picture.size())), radius, radius);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, picture);
    return result;
}

ImageGalleryModel::ImageGalleryModel(ChapterStoreBinding* binding, QObject* parent)
    : QAbstractListModel(parent), m_binding(binding), m_rows(idsOf(binding->store().images))
{
    connect(binding, &ChapterStoreBinding::changed, this, &ImageGalleryModel::storeChanged);
}

int ImageGalleryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ImageGalleryModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const QUuid& id = m_rows[index.row()];
    switch (role) {
    case ImageIdRole:
        return id;
    case IsDefaultRole:
        return m_binding->store().defaultImage && m_binding->store().defaultImage->id == id;
    case Qt::DecorationRole: {
        const QPixmap full = picture(id);
        return full.isNull() ? QVariant()
                             : QVariant(roundedPicture(
                                   full.scaled(kCellSide, kCellSide, Qt::KeepAspectRatio, Qt::SmoothTransformation),
                                   kCornerRadius));
    }
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return QStringLiteral("Image %1").arg(index.row() + 1);
    default:
        return {};
    }
}

QPixmap ImageGalleryModel::picture(const QUuid& imageId) const
{
    const auto cached = m_pictures.constFind(imageId);
    if (cached != m_pictures.constEnd()) {
        return *cached;
    }
    const ChapterStore& store = m_binding->store();
    QPixmap decoded;
    for (const ChapterImage& image : store.images) {
        if (image.id == imageId) {
            decoded.loadFromData(image.data);
        }
    }
    if (decoded.isNull() && store.defaultImage && store.defaultImage->id == imageId) {
        decoded.loadFromData(store.defaultImage->data);
    }
    m_pictures.insert(imageId, decoded);
    return decoded;
}

void ImageGalleryModel::storeChanged()
{
    const QList<QUuid> ids = idsOf(m_binding->store().images);
    // A deleted picture's decoded copy goes with it.
    const std::optional<ChapterImage>& fallback = m_binding->store().defaultImage;
    m_pictures.removeIf([&](const auto& cached) {
        return !ids.contains(cached.key()) && !(fallback && fallback->id == cached.key());
    });
    if (ids == m_rows) {
        if (!m_rows.isEmpty()) {
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        }
        return;
    }
    // Pictures are added at the end and removed anywhere; both are rare, a reset is plain.
    beginResetModel();
    m_rows = ids;
    endResetModel();
}

} // namespace Cuemark
