#pragma once

#include "SnipwiseKit/SnipwiseRecord.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QTimer>

namespace Snipwise {

class AppModel;

// The cut editor's segment rows over the editor's segment list. The model's changes arrive once
// per event-loop turn, so a fetch that replaces every segment redraws the list once. Ticking a
// row's check state enables or disables that segment (by its id) in the editor.
class SegmentListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        ColorRole,      // the category's colour
        RangeTextRole,  // "00:10  →  00:20"
        LengthTextRole, // "00:10"
        VotesTextRole,  // "12"
        EnabledRole,    // bool
    };

    explicit SegmentListModel(AppModel* model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Takes the editor's segments now instead of at the end of the event-loop turn.
    void synchronize();

private:
    void scheduleSynchronize();

    QPointer<AppModel> m_model;
    QList<SnipwiseSegment> m_rows;
    QTimer m_pending;
};

} // namespace Snipwise
