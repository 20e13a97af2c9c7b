#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUuid>

namespace Cuemark {

class ChapterStoreBinding;
class ShownPictures;

// The pictures of the document's store, in their order, for the inspector's gallery.
class ImageGalleryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ImageIdRole = Qt::UserRole + 1, IsDefaultRole };

    explicit ImageGalleryModel(ChapterStoreBinding* binding, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void storeChanged();
    void pictureDecoded(const QUuid& imageId);

    ChapterStoreBinding* m_binding;
    QList<QUuid> m_rows;
    // The cells' pictures, decoded on the pool at the cells' size.
    ShownPictures* m_pictures;
};

} // namespace Cuemark
