#pragma once

#include "Wavelore/Views/Shared/Confirmation.h"
#include "Wavelore/Views/Shared/LibraryOperations.h"
#include "Wavelore/Views/Shared/ToolbarButton.h"

#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class EpisodeListView;
class EpisodeSearchResults;
class FeedHeader;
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
    FeedHeader& header() const { return *m_header; }
    QLineEdit& searchField() const { return *m_search; }
    EpisodeSearchResults& searchResults() const { return *m_results; }
    bool showsSearchResults() const;
    bool showsNoFeedPlaceholder() const;
    ToolbarButton& pauseButton() const { return *m_pause; }
    // Its count is a badge drawn on it (ToolbarButton::drawnBadge), not part of its text.
    ToolbarButton& downloadsButton() const { return *m_downloads; }
    ToolbarButton& syncButton() const { return *m_sync; }
    QToolButton& sourceButton(int index) const { return *m_sources[size_t(index)]; }
    // Queued and running downloads plus link imports in flight; 0 shows no badge.
    int downloadsBadge() const;
    // Too narrow for the buttons' texts: the toolbar's buttons show their symbols only, with
    // their texts as tooltips. Only the column's width decides, never a count or a title.
    bool toolbarIsCompact() const { return m_compactToolbar; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshToolbar();
    int toolbarWidthWithTexts() const;
    void fitToolbar();
    void showPage();

    AppController& m_controller;
    LibraryOperations m_operations;
    ImportBar* m_importBar;
    QStackedWidget* m_stack;
    QWidget* m_noFeed;
    FeedHeader* m_header;
    EpisodeListView* m_episodes;
    QLineEdit* m_search;
    EpisodeSearchResults* m_results;
    std::vector<PodcastFeed*> m_feeds;
    bool m_hasFeed = false;
    std::vector<QToolButton*> m_sources;
    ToolbarButton* m_pause;
    ToolbarButton* m_downloads;
    ToolbarButton* m_sync;
    bool m_hasFeeds = false;
    bool m_compactToolbar = false;
    std::optional<int> m_toolbarWidthWithTexts; // none: to be measured

    QHBoxLayout* m_toolbar = nullptr;
};

} // namespace Wavelore
