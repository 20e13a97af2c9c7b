/*
 * Presents a document's chapters as an editable table and keeps it in step with the store and the
 * player. The model holds only a list of chapter ids, one for each row, and reads times, titles
 * and pictures from the store when a view asks. Edits go into the store through the binding; the
 * rows catch up when its changed signal reaches storeChanged, which picks between a repaint, a
 * reset and a reorder. Player signals move the current-chapter mark, and finished picture decodes
 * repaint their cells. The current and the targeted chapter are remembered by id, so they survive
 * a reorder.
 */
#include "CuemarkKit/Views/ChapterListModel.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/ShownPictures.h"

#include "Platform/Error.h"
#include "Platform/Symbols.h"
#include "Platform/Text.h"

#include <QApplication>
#include <QColor>
#include <QFontDatabase>
#include <QPalette>
#include <QSet>

namespace Cuemark {

namespace {

constexpr int kPictureHeight = 40;
constexpr int kPictureWidth = 72;
constexpr int kPictureRadius = 5;

// Keeps the chapters' order, which storeChanged relies on to tell a reorder from a change of
// content.
QList<QUuid> idsOf(const QList<CuemarkChapter>& chapters)
{
    QList<QUuid> ids;
    ids.reserve(chapters.size());
    for (const CuemarkChapter& chapter : chapters) {
        ids.append(chapter.id);
    }
    return ids;
}

// The palette is read on each call, so a changed highlight colour shows at the next repaint.
QColor accent(double opacity)
{
    QColor colour = QApplication::palette().color(QPalette::Highlight);
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace

ChapterListModel::ChapterListModel(ChapterStoreBinding* binding, ChapterModel* model, QObject* parent)
    : QAbstractTableModel(parent), m_binding(binding), m_model(model), m_rows(idsOf(binding->store().chapters)),
      m_pictures(new ShownPictures(QSize(kPictureWidth, kPictureHeight), true, kPictureRadius, this))
{
    connect(m_pictures, &ShownPictures::decoded, this, &ChapterListModel::pictureDecoded);
    connect(binding, &ChapterStoreBinding::changed, this, &ChapterListModel::storeChanged);
    connect(model->player(), &Brindle::MediaPlayer::currentTimeChanged, this, &ChapterListModel::refreshCurrent);
    connect(model->player(), &Brindle::MediaPlayer::durationChanged, this, &ChapterListModel::refreshCurrent);
    // Set directly, without dataChanged: no view can be attached while the model is still being
    // constructed.
    m_current = m_model->currentChapterId(binding->store().chapters);
}

int ChapterListModel::rowCount(const QModelIndex& parent) const
{
    // A cell has no children, so a valid parent reports no rows; a table model must answer this
    // way or views may take it for a tree.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ChapterListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Roles that hold for the whole row are answered first, then those that depend on the column. A
// row whose chapter has already left the store gives empty values until storeChanged drops the
// row.
QVariant ChapterListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const CuemarkChapter* found = chapterAt(index.row());
    if (!found) {
        return {};
    }
    const CuemarkChapter& chapter = *found;
    // An empty optional equals no id, so without a current chapter this is false for the row.
    const bool current = m_current == chapter.id;
    const bool targeted = m_targeted == chapter.id;
    switch (role) {
    case ChapterIdRole:
        return chapter.id;
    case IsCurrentRole:
        return current;
    case IsTargetedRole:
        return targeted;
    case Qt::BackgroundRole:
        return background(index.row());
    default:
        break;
    }
    switch (index.column()) {
    case StartColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            // The editor starts from the same text that is displayed, and setData parses what
            // comes back with the same TimeStyle.
            return TimeStyle().format(chapter.startMs);
        }
        if (role == Qt::FontRole) {
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        }
        // A targeted row is filled with the opaque highlight colour, on which text in that colour
        // would vanish; the current row has only a faint tint.
        if (role == Qt::ForegroundRole && current && !targeted) {
            return QApplication::palette().color(QPalette::Highlight);
        }
        if (role == Qt::ToolTipRole) {
            return QStringLiteral("Start");
        }
        break;
    case TitleColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            return chapter.title;
        }
        break;
    case PictureColumn: {
        if (role == Qt::SizeHintRole) {
            // Six pixels more than the picture's height, so a row asks for 72 by 46.
            return QSize(kPictureWidth, kPictureHeight + 6);
        }
        const std::optional<ChapterImage> image = m_binding->store().imageForChapter(chapter);
        // Two kinds of nothing are kept apart: an empty optional means the picture is still on its
        // way, while a null pixmap, as for a chapter without an image, leads to the "photo" symbol
        // below.
        const std::optional<QPixmap> shown = image ? m_pictures->picture(image->id, image->data) : QPixmap();
        if (!shown) {
            // Still being decoded: the cell stays empty until its picture comes.
            return role == SymbolRole ? QVariant(QString()) : QVariant();
        }
        const QPixmap& picture = *shown;
        if (role == SymbolRole) {
            return picture.isNull() ? QStringLiteral("photo") : QString();
        }
        if (role == Qt::DecorationRole) {
            return picture.isNull() ? QVariant(Platform::symbolIcon(QStringLiteral("photo"))) : QVariant(picture);
        }
        // Without an icon theme the cell still says what clicking it does.
        if (role == Qt::DisplayRole && picture.isNull() && Platform::symbolIcon(QStringLiteral("photo")).isNull()) {
            return QStringLiteral("Choose…");
        }
        if (role == Qt::ToolTipRole) {
            return QStringLiteral("Choose a picture for this chapter");
        }
        break;
    }
    case JumpColumn:
        if (role == SymbolRole) {
            return QStringLiteral("play");
        }
        if (role == Qt::DisplayRole && Platform::symbolIcon(QStringLiteral("play")).isNull()) {
            return QStringLiteral("Jump");
        }
        if (role == Qt::DecorationRole) {
            return Platform::symbolIcon(QStringLiteral("play"));
        }
        if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) {
            return QStringLiteral("Jump");
        }
        break;
    default:
        break;
    }
    return {};
}

// Tries the same position in the store first and searches by id only when the two lists disagree.
// With rows A, B, C and a store already sorted to B, A, C, row 0 finds B at its place, searches on
// and returns A. The pointer leads into the store's list, so don't hold it across an edit.
const CuemarkChapter* ChapterListModel::chapterAt(int row) const
{
    // The rows follow the store one signal later; between the two, a row is found by its id.
    const QList<CuemarkChapter>& chapters = m_binding->store().chapters;
    if (row < 0 || row >= m_rows.size()) {
        return nullptr;
    }
    if (row < chapters.size() && chapters[row].id == m_rows[row]) {
        return &chapters[row];
    }
    for (const CuemarkChapter& chapter : chapters) {
        if (chapter.id == m_rows[row]) {
            return &chapter;
        }
    }
    return nullptr;
}

// The row must be in range, which data has checked. Being targeted wins over being current.
QVariant ChapterListModel::background(int row) const
{
    const QUuid& id = m_rows[row];
    if (m_targeted == id) {
        return accent(1.0);
    }
    if (m_current == id) {
        return accent(0.2);
    }
    return {};
}

void ChapterListModel::pictureDecoded(const QUuid& imageId)
{
    const ChapterStore& store = m_binding->store();
    // Several chapters can show the same image, so the loop goes through the rows to the end
    // instead of stopping at the first match.
    for (int row = 0; row < m_rows.size(); ++row) {
        const CuemarkChapter* chapter = chapterAt(row);
        const std::optional<ChapterImage> image = chapter ? store.imageForChapter(*chapter) : std::nullopt;
        if (image && image->id == imageId) {
            const QModelIndex cell = index(row, PictureColumn);
            Q_EMIT dataChanged(cell, cell);
        }
    }
}

bool ChapterListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return false;
    }
    // The id is taken before the edit, because sorting can put another chapter at this row. No
    // dataChanged is emitted here; storeChanged does that.
    const QUuid id = m_rows[index.row()];
    if (index.column() == TitleColumn) {
        // A title pasted in lines is kept as the one line its field shows: the tag and the
        // chapter text hold a title a line.
        const QString title = Platform::oneLineText(value.toString());
        m_binding->edit([&](ChapterStore& store) {
            for (CuemarkChapter& chapter : store.chapters) {
                if (chapter.id == id) {
                    chapter.title = title;
                }
            }
        });
        return true;
    }
    if (index.column() != StartColumn) {
        return false;
    }
    qint64 startMs = 0;
    try {
        // Parsed before the edit begins, so bad text leaves the store untouched.
        startMs = TimeStyle().parse(value.toString());
    } catch (const Platform::Error&) {
        // Text that is no time keeps the start the chapter had.
        return false;
    }
    m_binding->edit([&](ChapterStore& store) {
        for (CuemarkChapter& chapter : store.chapters) {
            // An unchanged start needs no sorting, and still counts as accepted.
            if (chapter.id == id && chapter.startMs != startMs) {
                chapter.startMs = startMs;
                store.sortChapters();
                // Sorting moves the elements the loop is walking over, so it must end here.
                return;
            }
        }
    });
    return true;
}

Qt::ItemFlags ChapterListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        // The invalid index stands for the area outside the rows, which takes drops too.
        return Qt::ItemIsDropEnabled;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (index.column() == StartColumn || index.column() == TitleColumn) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

QVariant ChapterListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case StartColumn:
        return QStringLiteral("Start");
    case TitleColumn:
        return QStringLiteral("Title");
    case PictureColumn:
        return QStringLiteral("Picture");
    default:
        return {};
    }
}

std::optional<QUuid> ChapterListModel::chapterIdAt(int row) const
{
    if (row < 0 || row >= m_rows.size()) {
        return std::nullopt;
    }
    return m_rows[row];
}

// Gives -1 for an id that has no row.
int ChapterListModel::rowOf(const QUuid& chapterId) const
{
    return int(m_rows.indexOf(chapterId));
}

void ChapterListModel::jump(const QUuid& chapterId)
{
    for (const CuemarkChapter& chapter : m_binding->store().chapters) {
        if (chapter.id == chapterId) {
            m_model->player()->seek(chapter.startSeconds(), true);
            return;
        }
    }
}

void ChapterListModel::addImageToChapter(const QUuid& chapterId, const ChapterImage& image)
{
    // Adding the picture and assigning it happen in one edit; the id that addImage returns goes
    // straight to setImage.
    m_binding->edit([&](ChapterStore& store) { store.setImage(store.addImage(image), chapterId); });
}

void ChapterListModel::setImage(const QUuid& chapterId, const std::optional<QUuid>& imageId)
{
    m_binding->edit([&](ChapterStore& store) { store.setImage(imageId, chapterId); });
}

void ChapterListModel::deleteChapter(const QUuid& chapterId)
{
    m_binding->edit([&](ChapterStore& store) {
        store.chapters.removeIf([&](const CuemarkChapter& chapter) { return chapter.id == chapterId; });
    });
}

void ChapterListModel::deleteRows(const QList<int>& rows)
{
    // Rows become ids before anything is removed, since each removal shifts the rows after it.
    // Deleting rows 0 and 2 of A, B, C, D collects A and C and leaves B and D; by position,
    // removing A first would make row 2 mean D. Rows out of range are skipped, and repeated ones
    // do no harm.
    QList<QUuid> ids;
    for (int row : rows) {
        if (const std::optional<QUuid> id = chapterIdAt(row)) {
            ids.append(*id);
        }
    }
    if (ids.isEmpty()) {
        return;
    }
    m_binding->edit([&](ChapterStore& store) {
        store.chapters.removeIf([&](const CuemarkChapter& chapter) { return ids.contains(chapter.id); });
    });
}

void ChapterListModel::setTargetedRow(std::optional<int> row)
{
    // No row, or one out of range, clears the target.
    const std::optional<QUuid> id = row ? chapterIdAt(*row) : std::nullopt;
    if (id == m_targeted) {
        return;
    }
    const std::optional<QUuid> old = m_targeted;
    m_targeted = id;
    // Both rows need repainting: the old one loses its fill and the new one gains it.
    rowsChanged({old, id});
}

std::optional<int> ChapterListModel::targetedRow() const
{
    const int at = m_targeted ? rowOf(*m_targeted) : -1;
    return at >= 0 ? std::optional<int>(at) : std::nullopt;
}

void ChapterListModel::storeChanged()
{
    // Pictures may have been removed or replaced; ids are never reused for other bytes, but a
    // removed picture's pixmap must not linger.
    QSet<QUuid> kept;
    for (const ChapterImage& image : m_binding->store().images) {
        kept.insert(image.id);
    }
    // The default image is held apart from the list, so it has to be kept separately.
    if (const std::optional<ChapterImage>& fallback = m_binding->store().defaultImage) {
        kept.insert(fallback->id);
    }
    m_pictures->keepOnly(kept);

    const QList<QUuid> ids = idsOf(m_binding->store().chapters);
    // Updated before any signal below, so views that read back at once see the new mark. The
    // branches refresh the whole table, so the old and new current rows need no signal of their
    // own.
    m_current = m_model->currentChapterId(m_binding->store().chapters);
    if (ids == m_rows) {
        // Without rows there is no last cell to name in the signal.
        if (!m_rows.isEmpty()) {
            Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
        }
        return;
    }
    // Sorted copies compare the ids regardless of order: A, B, C against B, A, C is a reorder,
    // against A, C a removal.
    QList<QUuid> sortedOld = m_rows;
    QList<QUuid> sortedNew = ids;
    std::sort(sortedOld.begin(), sortedOld.end());
    std::sort(sortedNew.begin(), sortedNew.end());
    if (sortedOld != sortedNew) {
        // Chapters came or went: the rows start afresh.
        beginResetModel();
        m_rows = ids;
        // The target goes only when its chapter did; otherwise it stays through the reset.
        if (m_targeted && !m_rows.contains(*m_targeted)) {
            m_targeted.reset();
        }
        endResetModel();
        return;
    }
    // The same chapters in a new order (a start time changed): the rows move, and editors,
    // selection and the current index follow their chapters.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the announcement, since views may create persistent indexes in answer to it.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
        // Maps through the old m_rows, which must therefore be replaced only after the loop. Going
        // from A, B, C to B, A, C, an index at row 0 looks up A and moves to row 1. Both lists
        // hold the same ids, so the lookup finds a row.
        after.append(index(int(ids.indexOf(m_rows[old.row()])), old.column()));
    }
    m_rows = ids;
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // The moved chapter's start text and the current mark may have changed too, which a layout
    // change alone does not tell.
    Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
}

// Empty entries and ids without a row are skipped, so callers can pass old and new values
// unchecked.
void ChapterListModel::rowsChanged(std::initializer_list<std::optional<QUuid>> chapterIds)
{
    for (const std::optional<QUuid>& changed : chapterIds) {
        const int at = changed ? rowOf(*changed) : -1;
        if (at >= 0) {
            Q_EMIT dataChanged(index(at, 0), index(at, ColumnCount - 1));
        }
    }
}

void ChapterListModel::refreshCurrent()
{
    const std::optional<QUuid> current = m_model->currentChapterId(m_binding->store().chapters);
    // Playback moves the time far more often than the chapter, so nothing is repainted until a
    // chapter boundary is crossed.
    if (current == m_current) {
        return;
    }
    const std::optional<QUuid> old = m_current;
    m_current = current;
    rowsChanged({old, current});
}

} // namespace Cuemark
