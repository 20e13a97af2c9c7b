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
    // How the toolbar's buttons show their texts: beside their symbols where the column has room,
    // under them where it has less (as at the window's first size), and where even that does not
    // fit, not at all: symbols only, with the texts as tooltips. Only the column's width decides,
    // never a count or a title.
    Qt::ToolButtonStyle toolbarStyle() const { return m_toolbarStyle; }
    bool toolbarIsCompact() const { return m_toolbarStyle == Qt::ToolButtonIconOnly; }

    // At least the column's own least width, and what its toolbar needs in its narrowest look.
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshToolbar();
    // The width the toolbar takes with the buttons' texts shown in that style.
    int toolbarWidthWithTexts(Qt::ToolButtonStyle style) const;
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
    Qt::ToolButtonStyle m_toolbarStyle = Qt::ToolButtonTextBesideIcon;
    struct ToolbarWidths {
        int beside;
        int under;
        int compact; // symbols alone; a button without a symbol keeps its text
    };
    std::optional<ToolbarWidths> m_toolbarWidths; // none: to be measured

    QHBoxLayout* m_toolbar = nullptr;
};

} // namespace Wavelore
