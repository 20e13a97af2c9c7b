#pragma once

#include "Wavelore/Views/Shared/Confirmation.h"
#include "Wavelore/Views/Storage/StorageFigures.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QStackedWidget;
class QTreeView;
class QVBoxLayout;

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class Episode;
class EpisodeProcessor;
class StorageTreeModel;
class StorageWalker;

// The proportional bar of the storage summary: one rounded piece per category above zero.
class StorageBar : public QWidget {
    Q_OBJECT
public:
    explicit StorageBar(QWidget* parent = nullptr);
    void setSegments(const QList<StorageCategory>& segments);
    const QList<StorageCategory>& segments() const { return m_segments; }
    QSize sizeHint() const override { return {300, 15}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<StorageCategory> m_segments;
};

// The Storage tab: what the library's media takes on disk (headline, bar, legend) and the feeds
// that hold media with their episodes, whose context menus reveal and delete. The disk figures
// come from a walk of the "Feeds" folder off the main thread, measured again whenever a feed
// changed; the media figures follow the store at once.
class StorageDashboardView : public QWidget {
    Q_OBJECT
public:
    // `processor` offers the kept-original mark and its menu items; without it neither shows.
    StorageDashboardView(AppController& controller, EpisodeProcessor* processor,
                         ConfirmPrompt confirm = messageBoxPrompt(), QWidget* parent = nullptr);
    ~StorageDashboardView() override;

    bool showsPlaceholder() const;
    const StorageSummary& summary() const { return m_summary; }
    QString headlineText() const;
    QStringList legendTexts() const; // "<label>: <size>" per line
    StorageBar& bar() const { return *m_bar; }
    StorageTreeModel& model() const { return *m_model; }
    QTreeView& tree() const { return *m_tree; }
    StorageWalker& walker() const { return *m_walker; }
    // The context menu of a row, as shown (the caller owns it).
    std::unique_ptr<QMenu> menuForIndex(const QModelIndex& index);
    // Re-reads the store now instead of at the end of the turn (benchmarks measure this).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateSummary();
    void updateLegend();
    void walkIfKeyMoved();
    void showMenu(const QPoint& position);
    void confirmDeleteAll(const QUuid& feedID);
    // Asks with `title` (its "%1" the episode's title), then removes what `remove` removes.
    void confirmEpisodeDelete(const QUuid& episodeID, const QString& title, const QString& message,
                              const QString& action, const std::function<void(Episode&)>& remove);

    AppController& m_controller;
    EpisodeProcessor* m_processor;
    ConfirmPrompt m_confirm;
    ChangeCoalescer* m_changes;
    StorageWalker* m_walker;
    StorageTreeModel* m_model;
    QStackedWidget* m_stack;
    QLabel* m_headline;
    StorageBar* m_bar;
    QWidget* m_legend;
    QVBoxLayout* m_legendLayout;
    QTreeView* m_tree;
    StorageSummary m_summary;
    QStringList m_legendLines;
    // What the last walk was started for; a change of either measures again.
    std::optional<std::pair<QDateTime, qint64>> m_walkKey;
};

} // namespace Wavelore
