#pragma once

#include "CuemarkKit/ChapterImage.h"
#include "CuemarkKit/CuemarkChapter.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QUuid>

#include <initializer_list>
#include <optional>

namespace Cuemark {

class ChapterModel;
class ChapterStoreBinding;
class ShownPictures;

// The rows of the chapter list: one per chapter of the document's store, in its order. It
// edits start times and titles, tells which row is the chapter at the playhead and which
// one a drag hovers over, and carries out the rows' commands on the store.
class ChapterListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { StartColumn, TitleColumn, PictureColumn, JumpColumn, ColumnCount };
    enum Role {
        ChapterIdRole = Qt::UserRole + 1,
        // The symbol a cell shows ("photo" for a chapter without its own picture, "play").
        SymbolRole,
        IsCurrentRole,
        IsTargetedRole,
    };

    ChapterListModel(ChapterStoreBinding* binding, ChapterModel* model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    std::optional<QUuid> chapterIdAt(int row) const;
    int rowOf(const QUuid& chapterId) const;

    // Row commands, by chapter id so that a re-sort in between cannot hit another row.
    void jump(const QUuid& chapterId);
    // Adds the picture to the store (or finds it there) and makes it the chapter's own.
    void addImageToChapter(const QUuid& chapterId, const ChapterImage& image);
    void setImage(const QUuid& chapterId, const std::optional<QUuid>& imageId);
    void deleteChapter(const QUuid& chapterId);
    void deleteRows(const QList<int>& rows);

    // The row a drag hovers over, highlighted in full; none when the drag left.
    void setTargetedRow(std::optional<int> row);
    std::optional<int> targetedRow() const;

private:
    void storeChanged();
    void refreshCurrent();
    void rowsChanged(std::initializer_list<std::optional<QUuid>> chapterIds);
    const CuemarkChapter* chapterAt(int row) const;
    QVariant background(int row) const;
    void pictureDecoded(const QUuid& imageId);

    ChapterStoreBinding* m_binding;
    ChapterModel* m_model;
    // Chapter ids in row order, as the views last heard them.
    QList<QUuid> m_rows;
    std::optional<QUuid> m_current;
    std::optional<QUuid> m_targeted;
    // Decoded once per picture, on the pool at the cells' size: painting must not decode images.
    ShownPictures* m_pictures;
};

} // namespace Cuemark
