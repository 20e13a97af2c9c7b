/*
 * Presents the window model's transcript or chapters as list rows, served from a local copy in
 * m_items that reload compares with the source on each change. An edit does not touch the copy:
 * setData hands a changed list to the window model, and the source's signal brings it back through
 * reload. Player and search signals update the remembered playing segment, current match and
 * highlighted rows, and announce the rows concerned. These paths end in checkScrollTarget, which
 * tells the view when another row should be centred.
 */
#include "TallyloomKit/Views/SegmentListModel.h"

#include "TallyloomKit/TranscriptSearch.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"

#include <QPoint>

namespace Tallyloom {

SegmentListModel::SegmentListModel(GenerateChapterViewModel* model, Source source, TranscriptSearch* search,
                                   QObject* parent)
    : QAbstractListModel(parent), m_model(model), m_source(source), m_search(search)
{
    connect(model, &GenerateChapterViewModel::transcriberChanged, this, &SegmentListModel::bindSource);
    connect(model, &GenerateChapterViewModel::chapterGeneratorChanged, this, &SegmentListModel::bindSource);
    if (Brindle::MediaPlayer* player = model->player()) {
        connect(player, &Brindle::MediaPlayer::currentTimeChanged, this, &SegmentListModel::updatePlaying);
        connect(player, &Brindle::MediaPlayer::isPlayingChanged, this, &SegmentListModel::checkScrollTarget);
    }
    if (search) {
        connect(search, &TranscriptSearch::highlightsChanged, this, &SegmentListModel::updateSearchRows);
        connect(search, &TranscriptSearch::matchesChanged, this, &SegmentListModel::updateSearchRows);
        connect(search, &TranscriptSearch::currentMatchChanged, this, &SegmentListModel::updateSearchRows);
    }
    bindSource();
}

// Moves the one source connection to the current transcriber or generator, then reloads at once,
// because a new source may already hold other segments. On the first call m_sourceConnection is
// still empty, and disconnecting it has no effect.
void SegmentListModel::bindSource()
{
    disconnect(m_sourceConnection);
    if (!m_model) {
        return;
    }
    if (m_source == Source::Transcript) {
        if (Transcriber* transcriber = m_model->transcriber()) {
            m_sourceConnection =
                connect(transcriber, &Transcriber::segmentsChanged, this, &SegmentListModel::reload);
        }
    } else {
        m_sourceConnection = connect(m_model->chapterGenerator(), &ChapterGenerator::chaptersChanged, this,
                                     &SegmentListModel::reload);
    }
    reload();
}

TallyloomSegments SegmentListModel::sourceItems() const
{
    if (!m_model) {
        return {};
    }
    if (m_source == Source::Transcript) {
        return m_model->transcriber() ? m_model->transcriber()->segments() : TallyloomSegments();
    }
    return m_model->chapterGenerator()->chapters();
}

// Follows the source with the smallest change the views understand: lines appended during a
// transcription become inserted rows and an edited text one changed row, so the list keeps its
// scroll position and an open editor; anything else resets the list.
void SegmentListModel::reload()
{
    TallyloomSegments next = sourceItems();
    const qsizetype common = std::min(m_items.size(), next.size());
    // Rows count as kept only when the old IDs are the beginning of the new ones. From A, B to A,
    // B, C row 2 is inserted; A, C or a shorter list resets the model. An empty old list passes
    // too, so the first lines arrive as inserted rows.
    bool sameIds = true;
    for (qsizetype i = 0; i < common && sameIds; ++i) {
        sameIds = m_items[i].id == next[i].id;
    }
    if (sameIds && next.size() >= m_items.size()) {
        // Changed rows are collected while the old items are still there to compare with, and
        // announced only after the swap, so that a view asking for data on the signal gets the new
        // text.
        QList<int> changed;
        for (qsizetype i = 0; i < common; ++i) {
            if (!(m_items[i] == next[i])) {
                changed.append(int(i));
            }
        }
        const qsizetype oldSize = m_items.size();
        if (next.size() > oldSize) {
            // Qt wants the first and last new row before the list grows: with 3 old and 5 new
            // items these are 3 and 4.
            beginInsertRows({}, int(oldSize), int(next.size() - 1));
            m_items = std::move(next);
            endInsertRows();
        } else {
            m_items = std::move(next);
        }
        for (const int row : changed) {
            // Naming no roles means that all may have changed, which is what makes SegmentListView
            // lay its rows out again.
            Q_EMIT dataChanged(index(row), index(row));
        }
    } else {
        beginResetModel();
        m_items = std::move(next);
        endResetModel();
    }
    // The search gets the items even without a query, so that a later one runs on the current
    // text.
    if (m_search) {
        m_search->setItems(m_items);
        if (m_search->hasQuery()) {
            m_search->scheduleRecompute();
        }
    }
    // Other items can put another segment at the same play position.
    updatePlaying();
}

// Scans from the end and looks only at starts: with starts 0, 5 and 9, a time of 7 gives the
// segment at 5, even if its speech has already ended. An empty list, or a time before the first
// start, gives nullopt.
std::optional<QUuid> SegmentListModel::playingSegmentID(const TallyloomSegments& items, double time)
{
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (items[i].start <= time) {
            return items[i].id;
        }
    }
    return std::nullopt;
}

void SegmentListModel::updatePlaying()
{
    const double time = m_model && m_model->player() ? m_model->player()->currentTime() : 0;
    const std::optional<QUuid> playing = playingSegmentID(m_items, time);
    if (playing != m_playingID) {
        // The new ID is stored before either signal goes out, so both the old and the new row read
        // their new state from data().
        const std::optional<QUuid> previous = std::exchange(m_playingID, playing);
        emitRowChanged(previous, {IsPlayingRole});
        emitRowChanged(playing, {IsPlayingRole});
    }
    checkScrollTarget();
}

void SegmentListModel::updateSearchRows()
{
    if (!m_search) {
        return;
    }
    const std::optional<QUuid> current = m_search->currentMatchID();
    if (current != m_currentMatchID) {
        const std::optional<QUuid> previous = std::exchange(m_currentMatchID, current);
        emitRowChanged(previous, {IsCurrentMatchRole});
        emitRowChanged(current, {IsCurrentMatchRole});
    }
    QList<QUuid> highlighted = m_search->highlights().keys();
    // Rows that were highlighted before are announced even if they still are, since their ranges
    // may differ. The second loop adds only the newcomers, so no row is announced twice: from A, B
    // to B, C the signals go to A, B and C.
    for (const QUuid& id : std::as_const(m_highlighted)) {
        emitRowChanged(id, {HighlightRangesRole});
    }
    for (const QUuid& id : std::as_const(highlighted)) {
        if (!m_highlighted.contains(id)) {
            emitRowChanged(id, {HighlightRangesRole});
        }
    }
    m_highlighted = std::move(highlighted);
    checkScrollTarget();
}

// An ID that has left the list, such as a playing segment lost in a reset, finds no row and is
// passed over.
void SegmentListModel::emitRowChanged(const std::optional<QUuid>& id, const QList<int>& roles)
{
    if (!id) {
        return;
    }
    const int row = rowOf(*id);
    if (row >= 0) {
        Q_EMIT dataChanged(index(row), index(row), roles);
    }
}

// m_playingID is kept up while the player is paused as well, so isPlaying has to be asked here.
// For the same reason the constructor connects isPlayingChanged to checkScrollTarget.
std::optional<QUuid> SegmentListModel::scrollTarget() const
{
    if (m_search) {
        if (const auto current = m_search->currentMatchID()) {
            return current;
        }
    }
    if (m_model && m_model->player() && m_model->player()->isPlaying()) {
        return m_playingID;
    }
    return std::nullopt;
}

// m_scrollTarget holds the target last announced. Signalling only a change means that time ticks
// within one segment do not pull the list back after the user has scrolled away.
void SegmentListModel::checkScrollTarget()
{
    const std::optional<QUuid> target = scrollTarget();
    if (target != m_scrollTarget) {
        m_scrollTarget = target;
        Q_EMIT scrollTargetChanged();
    }
}

int SegmentListModel::rowOf(const QUuid& id) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id) {
            return int(i);
        }
    }
    return -1;
}

// A row outside the list, such as the -1 of an invalid index, is ignored, as is a missing player.
void SegmentListModel::playFrom(int row)
{
    if (row >= 0 && row < m_items.size() && m_model && m_model->player()) {
        m_model->player()->playFrom(m_items[row].start);
    }
}

int SegmentListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent, which would be a row, has no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SegmentListModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid, foreign and out-of-range indexes, which makes the unchecked m_items lookup
    // below valid.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const TallyloomSegment& segment = m_items[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return segment.text;
    case TimeTextRole:
        return segment.formattedTime();
    case StartRole:
        return segment.start;
    case IdRole:
        return segment.id;
    case IsPlayingRole:
        // An empty optional equals no ID, so with no playing segment each row answers false.
        return m_playingID == segment.id;
    case IsCurrentMatchRole:
        return m_search && m_search->currentMatchID() == segment.id;
    case HighlightRangesRole: {
        QVariantList ranges;
        if (m_search) {
            const auto found = m_search->highlights().constFind(segment.id);
            // A highlight belongs to the text it was computed for; an edit voids it until the
            // search has looked again.
            if (found != m_search->highlights().constEnd() && found->text == segment.text) {
                for (const HighlightRange& range : found->ranges) {
                    ranges.append(QPoint(int(range.start), int(range.length)));
                }
            }
        }
        return ranges;
    }
    default:
        return {};
    }
}

// Sends the whole list, with one text replaced, to the window model. m_items stays as it is until
// the source's change signal reaches reload, which finds the same IDs and announces the one
// changed row.
bool SegmentListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !m_model
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return false;
    }
    TallyloomSegments edited = m_items;
    edited[index.row()].text = value.toString();
    // A commit that alters nothing succeeds without reaching the window model. Ending an edit with
    // Return causes one, as the keystrokes before it were already committed.
    if (edited[index.row()] == m_items[index.row()]) {
        return true;
    }
    if (m_source == Source::Transcript) {
        m_model->setSegments(std::move(edited));
    } else {
        m_model->setChapters(std::move(edited));
    }
    return true;
}

Qt::ItemFlags SegmentListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> SegmentListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(TimeTextRole, "timeText");
    names.insert(StartRole, "start");
    names.insert(IdRole, "segmentID");
    names.insert(IsPlayingRole, "isPlaying");
    names.insert(IsCurrentMatchRole, "isCurrentMatch");
    names.insert(HighlightRangesRole, "highlightRanges");
    return names;
}

} // namespace Tallyloom
