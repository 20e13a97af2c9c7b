#pragma once

#include <QObject>
#include <QSet>
#include <QUuid>

class QWidget;

namespace Wavelore {

class DownloadCoordinator;
class ModelContext;
class PersistentModel;

// Gathers the library's and the download queue's changes of one event-loop turn and reports
// them once, naming the objects that changed, so a sync that touches a thousand episodes
// rebuilds a list once instead of a thousand times.
class ChangeCoalescer : public QObject {
    Q_OBJECT
public:
    ChangeCoalescer(ModelContext& context, DownloadCoordinator& downloads, QObject* parent = nullptr);

    // Reports at the end of this turn even without a change (a view that must re-read).
    void poke();
    // Reports what is pending before the window draws: views that read the library as they
    // draw and views that wait for the report then show the same moment.
    void reportBeforeDrawing(QWidget& window);

Q_SIGNALS:
    // The ids of the changed stored objects; jobsChanged is true when any download job or the
    // queue itself changed.
    void changed(const QSet<QUuid>& objectIDs, bool jobsChanged);

private:
    void schedule();
    void flush();
    void watchJobs();
    void noteJobChange();
    bool eventFilter(QObject* watched, QEvent* event) override;

    DownloadCoordinator& m_downloads;
    QSet<QUuid> m_pendingIDs;
    bool m_jobsChanged = false;
    bool m_scheduled = false;
};

} // namespace Wavelore
