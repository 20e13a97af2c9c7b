#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"

#include <QAbstractListModel>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QListView;

namespace Wavelore {

class AppController;
class ChangeCoalescer;
class PodcastFeed;
struct FoundFeed;

// The episodes of all feeds that match a search, grouped by feed: a heading row per feed
// (its title), then its matching episodes newest first. Episode rows carry the roles of the
// episode list's rows.
//
// The search runs in the background (AppController::searchEpisodesInBackground), so typing never
// waits on the library's texts: the rows of the last finished search stay until the next one
// finishes, which replaces them at once.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        HeadingRole = EpisodeListModel::SponsorWatchHelpRole + 1, // true on a feed's heading row
        TitleEmphasisRole, // the matches of the query in the title (RowDelegate::emphasisRanges)
        StatusEmphasisRole, // the matches in the description snippet, when it takes the status line
        StatusLinesRole,    // two for a description snippet, which may wrap; one for the line of facts
    };

    SearchResultsModel(AppController& controller, ChangeCoalescer& changes, QObject* parent = nullptr);

    // Searches again with the trimmed query among the feeds (in the sidebar's order); an empty
    // query stops searching and lists nothing.
    void setSearch(const QString& query, std::vector<PodcastFeed*> feeds);
    const QString& query() const { return m_query; }
    // The query whose results are listed; they stay while a search for another query runs.
    const QString& shownQuery() const { return m_shownQuery; }
    int resultCount() const { return m_resultCount; }
    int feedCount() const { return m_feedCount; }
    // Whether a search is running, and whether the rows are those of the current query.
    bool isSearching() const { return m_searching; }
    bool showsCurrentQuery() const { return !m_searching && m_shownQuery == m_query && !m_query.isEmpty(); }

Q_SIGNALS:
    // A search finished and its rows are listed.
    void searchFinished();

public:
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    std::optional<QUuid> episodeIDAt(int row) const;
    int rowOfEpisode(const QUuid& id) const;

private:
    struct Row {
        QUuid id; // feed id on a heading, else episode id
        bool heading = false;
        std::optional<StyledText> snippet; // the description around the match, when it takes the facts' line
    };
    void reload();
    void show(const QString& query, const std::vector<FoundFeed>& found);

    AppController& m_controller;
    EpisodeListModel m_rows;
    QString m_query;
    QString m_shownQuery;
    std::vector<PodcastFeed*> m_feeds;
    std::vector<Row> m_rowsShown;
    int m_resultCount = 0;
    int m_feedCount = 0;
    bool m_searching = false;
    Platform::CancellationToken m_search;
    quint64 m_generation = 0;
};

// Shown in place of the selected feed while the search field holds text: a count above the
// results, or a placeholder naming the query when nothing matches. Selecting results sets
// the controller's episode selection and selects the feed of the first of them.
class EpisodeSearchResults : public QWidget {
    Q_OBJECT
public:
    EpisodeSearchResults(AppController& controller, ChangeCoalescer& changes, QWidget* parent = nullptr);

    void setSearch(const QString& query, std::vector<PodcastFeed*> feeds);
    SearchResultsModel& model() const { return *m_model; }
    QListView& list() const { return *m_list; }
    QString countText() const;
    bool showsNoResults() const;

private:
    void refresh();
    void pushSelectionToController();
    void syncSelectionFromController();

    AppController& m_controller;
    SearchResultsModel* m_model;
    QLabel* m_count;
    QListView* m_list;
    QWidget* m_noResults;
    QLabel* m_noResultsTitle;
    std::vector<PodcastFeed*> m_feeds;
    bool m_syncing = false;
};

} // namespace Wavelore
