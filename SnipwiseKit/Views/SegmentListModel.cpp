/*
 * Holds a copy of the editor's segments for the list view and brings it up to date in one place,
 * synchronize(). A zero-length single-shot timer gathers a burst of segmentsChanged signals into
 * one run, while a tick in setData() runs it directly. Row count and data both come from the copy,
 * so the view sees a consistent list between a change and that run.
 */
#include "SnipwiseKit/Views/SegmentListModel.h"

#include "SnipwiseKit/ChapterParser.h"
#include "SnipwiseKit/Views/AppModel.h"

#include <algorithm>

namespace Snipwise {

namespace {
// Compares ids in order; lists of different length are unequal, so a match also guarantees that
// both can be indexed by the same row.
bool sameIdentities(const QList<SnipwiseSegment>& a, const QList<SnipwiseSegment>& b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const SnipwiseSegment& x, const SnipwiseSegment& y) { return x.id == y.id; });
}
} // namespace

SegmentListModel::SegmentListModel(AppModel* model, QObject* parent) : QAbstractListModel(parent), m_model(model)
{
    m_pending.setSingleShot(true);
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, &SegmentListModel::synchronize);
    if (model) {
        // No view can be attached yet, so the first copy needs no reset.
        m_rows = model->segments();
        connect(model, &AppModel::segmentsChanged, this, &SegmentListModel::scheduleSynchronize);
    }
}

void SegmentListModel::scheduleSynchronize()
{
    if (!m_pending.isActive()) {
        m_pending.start();
    }
}

void SegmentListModel::synchronize()
{
    // A direct call makes a waiting run pointless, such as the one a tick has just scheduled.
    m_pending.stop();
    if (!m_model) {
        return;
    }
    const QList<SnipwiseSegment>& current = m_model->segments();
    if (!sameIdentities(current, m_rows)) {
        // An added, removed or moved segment resets the list; the copy may change only between
        // these two calls.
        beginResetModel();
        m_rows = current;
        endResetModel();
        return;
    }
    // Same rows in the same order: only what changed is redrawn.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (!(m_rows[row] == current[row])) {
            m_rows[row] = current[row];
            Q_EMIT dataChanged(index(row), index(row));
        }
    }
}

int SegmentListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SegmentListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const SnipwiseSegment& segment = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return SponsorCategories::displayName(segment.category);
    case Qt::CheckStateRole:
        return segment.isEnabled ? Qt::Checked : Qt::Unchecked;
    case IDRole:
        return segment.id;
    case ColorRole:
        return SponsorCategories::color(segment.category);
    case RangeTextRole:
        return ChapterParser::formatSeconds(segment.start()) + QStringLiteral("  →  ") +
               ChapterParser::formatSeconds(segment.end());
    case LengthTextRole:
        // A segment from 20 to 10 shows a length of zero, not minus ten.
        return ChapterParser::formatSeconds(std::max(0.0, segment.end() - segment.start()));
    case VotesTextRole:
        return QString::number(segment.votes);
    case EnabledRole:
        return segment.isEnabled;
    default:
        return {};
    }
}

bool SegmentListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !m_model ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_model->canEdit()) {
        return false;
    }
    const bool enabled = value.value<Qt::CheckState>() == Qt::Checked;
    // Goes by id because the rows can lag behind the editor's list, where the same row number may
    // mean another segment.
    m_model->setSegmentEnabled(m_rows[index.row()].id, enabled);
    // The tick shows at once, not a turn later.
    synchronize();
    return true;
}

Qt::ItemFlags SegmentListModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return Qt::NoItemFlags;
    }
    // Rows stay checkable even when the editor cannot be edited; setData() refuses the change
    // then.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> SegmentListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IDRole, "segmentID");
    names.insert(ColorRole, "color");
    names.insert(RangeTextRole, "rangeText");
    names.insert(LengthTextRole, "lengthText");
    names.insert(VotesTextRole, "votesText");
    names.insert(EnabledRole, "isEnabled");
    return names;
}

} // namespace Snipwise
