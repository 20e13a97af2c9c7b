#include "CuemarkKit/Views/ImageGalleryModel.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ShownPictures.h"

#include <QPixmap>
#include <QSet>

#include <algorithm>
#include <optional>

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

// Gallery cells are small; a copy at their size keeps painting cheap.
constexpr int kCellSide = 72;
constexpr int kCornerRadius = 8;

} // namespace

ImageGalleryModel::ImageGalleryModel(ChapterStoreBinding* binding, QObject* parent)
    : QAbstractListModel(parent), m_binding(binding), m_rows(idsOf(binding->store().images)),
      m_pictures(new ShownPictures(QSize(kCellSide, kCellSide), true, kCornerRadius, this))
{
    connect(binding, &ChapterStoreBinding::changed, this, &ImageGalleryModel::storeChanged);
    connect(m_pictures, &ShownPictures::decoded, this, &ImageGalleryModel::pictureDecoded);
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
        const ChapterStore& store = m_binding->store();
        const auto image = std::find_if(store.images.cbegin(), store.images.cend(),
                                        [&](const ChapterImage& each) { return each.id == id; });
        const std::optional<QPixmap> shown =
            image == store.images.cend() ? std::nullopt : m_pictures->picture(id, image->data);
        if (!shown) {
            // Still being decoded: an empty cell of the picture's place, so the view lays the
            // gallery out at its size now rather than as cells of nothing it never grows again.
            static const QPixmap waiting = [] {
                QPixmap empty(kCellSide, kCellSide);
                empty.fill(Qt::transparent);
                return empty;
            }();
            return waiting;
        }
        return shown->isNull() ? QVariant() : QVariant(*shown);
    }
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return QStringLiteral("Image %1").arg(index.row() + 1);
    default:
        return {};
    }
}

void ImageGalleryModel::pictureDecoded(const QUuid& imageId)
{
    if (const int row = int(m_rows.indexOf(imageId)); row >= 0) {
        Q_EMIT dataChanged(index(row), index(row), {Qt::DecorationRole});
    }
}

void ImageGalleryModel::storeChanged()
{
    const QList<QUuid> ids = idsOf(m_binding->store().images);
    // A deleted picture's decoded copy goes with it.
    m_pictures->keepOnly(QSet<QUuid>(ids.cbegin(), ids.cend()));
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
