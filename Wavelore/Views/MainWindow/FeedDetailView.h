#pragma once

#include "Wavelore/Views/Shared/Confirmation.h"
#include "Wavelore/Views/Shared/LibraryOperations.h"

#include <QWidget>

#include <vector>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class EpisodeListView;
class ImportBar;
class PodcastFeed;

// The middle column: the import bar on top, then the selected feed's title and episode list,
// or a placeholder when no feed is selected. Its toolbar switches the import source, pauses
// downloads, opens the downloads sheet (with a badge of the work in flight) and syncs.
class FeedDetailView : public QWidget {
    Q_OBJECT
public:
    FeedDetailView(AppController& controller, ChangeCoalescer& changes, ConfirmPrompt confirm,
                   LibraryOperations operations, QWidget* parent = nullptr);

    // The feeds in display order and the one to show (none: the placeholder).
    void show(std::vector<PodcastFeed*> feeds, PodcastFeed* feed);

    ImportBar& importBar() const { return *m_importBar; }
    EpisodeListView& episodeList() const { return *m_episodes; }
    bool showsNoFeedPlaceholder() const;
    QToolButton& pauseButton() const { return *m_pause; }
    QToolButton& downloadsButton() const { return *m_downloads; }
    QToolButton& syncButton() const { return *m_sync; }
    QToolButton& sourceButton(int index) const { return *m_sources[size_t(index)]; }
    // Queued and running downloads plus link imports in flight; 0 shows no badge.
    int downloadsBadge() const;

private:
    void refreshToolbar();

    AppController& m_controller;
    LibraryOperations m_operations;
    ImportBar* m_importBar;
    QStackedWidget* m_stack;
    QWidget* m_noFeed;
    QLabel* m_title;
    QLabel* m_subtitle;
    EpisodeListView* m_episodes;
    std::vector<QToolButton*> m_sources;
    QToolButton* m_pause;
    QToolButton* m_downloads;
    QToolButton* m_sync;
    bool m_hasFeeds = false;
};

} // namespace Wavelore
