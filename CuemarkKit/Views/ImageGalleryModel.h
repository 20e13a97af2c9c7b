#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QUuid>

namespace Cuemark {

class ChapterStoreBinding;

// The picture clipped to a rectangle with rounded corners of the radius.
QPixmap roundedPicture(const QPixmap& picture, int radius);

// The pictures of the document's store, in their order, for the inspector's gallery.
class ImageGalleryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ImageIdRole = Qt::UserRole + 1, IsDefaultRole };

    explicit ImageGalleryModel(ChapterStoreBinding* binding, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The picture's display data decoded, or a null pixmap when it does not decode.
    QPixmap picture(const QUuid& imageId) const;

private:
    void storeChanged();

    ChapterStoreBinding* m_binding;
    QList<QUuid> m_rows;
    mutable QHash<QUuid, QPixmap> m_pictures;
};

} // namespace Cuemark
