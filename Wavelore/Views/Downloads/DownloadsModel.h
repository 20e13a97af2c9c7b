#pragma once

#include "Wavelore/Acquisition/DownloadQueue.h"

#include <QAbstractListModel>
#include <QList>
#include <QMetaObject>
#include <QUuid>

#include <memory>

namespace Wavelore {

class AppController;
class EpisodeProcessor;
class ProcessingActivity;

// The rows of the downloads and processing window, top to bottom: the links still being
// resolved, a "Downloads" header with one row per job in queue order, and a "Processing" header
// with one row per listed processing activity. Rows hold ids; every change of a job, an
// activity or a list reaches the view once per event-loop turn.
class DownloadsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { resolving, header, job, activity };
    enum Role {
        KindRole = Qt::UserRole + 1, // Kind as int
        SubtitleRole,                // "<feed> · <format> · <status>" or the processing status
        SymbolRole,                  // status symbol; empty while busy
        BusyRole,                    // an indeterminate spinner stands in for the symbol
        ProgressRole,                // 0 … 1, absent when no bar is shown
        FailureRole,                 // the failure message of a failed job
        RemoveLabelRole,             // "Cancel" while a job runs or waits, "Remove" once finished
        RetryableRole,               // a failed job that can be tried again
        ActiveRole,                  // a job that runs or waits
        IdRole,
        SameWorkRole,                // equal for every attempt at one download (DownloadJob::sameWorkKey)
    };

    // Without a processor no processing rows are listed.
    DownloadsModel(AppController& controller, EpisodeProcessor* processor, QObject* parent = nullptr);
    ~DownloadsModel() override;

    // True when there is nothing at all to list (the window shows its placeholder).
    bool isEmpty() const { return m_rows.isEmpty(); }
    // Some job or some activity is done or failed.
    bool hasFinishedWork() const;
    // Drops the finished jobs and the done and failed activities.
    void clearFinishedWork();
    // Cancels (or removes, when finished) the job of that row; other rows do nothing.
    void cancelJobAt(int row);
    // Tries the failed job of that row again; other rows do nothing.
    void retryJobAt(int row);
    static QString formatLabel(ImportFormat format);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // Once per turn with changes, after the rows were updated.
    void contentChanged();

private:
    struct Row {
        Kind kind;
        QUuid id;
        bool operator==(const Row&) const = default;
    };

    void schedule();
    void rebuild();
    void watchJobs();
    void watchActivities();
    QList<Row> currentRows() const;
    DownloadJobPtr job(const QUuid& id) const;
    std::shared_ptr<ProcessingActivity> activity(const QUuid& id) const;
    QVariant jobData(const DownloadJob& job, int role) const;
    QVariant activityData(const ProcessingActivity& activity, int role) const;

    AppController& m_controller;
    EpisodeProcessor* m_processor;
    QList<Row> m_rows;
    bool m_scheduled = false;
    QList<QMetaObject::Connection> m_itemConnections;
};

} // namespace Wavelore
