#pragma once

#include "SnipwiseKit/SnipwiseRecord.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>

namespace Snipwise {

class AppModel;

// The inspector's chapter rows: the chapters as they will be after the cut, each with its name
// and its new start. Follows every change of the chapters, the segments and the duration, once
// per event-loop turn.
class UpdatedChapterListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, StartColumn, ColumnCount };

    explicit UpdatedChapterListModel(AppModel* model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void synchronize();

private:
    void scheduleSynchronize();

    QPointer<AppModel> m_model;
    QList<SnipwiseChapter> m_rows;
    QTimer m_pending;
};

} // namespace Snipwise
