/*
 * Searches the episodes of a set of feeds in the background and lists the matches under their
 * feeds' headings, with a count above and a placeholder when nothing matched. A query enters
 * through the widget, passes to the model and runs as a detached search, whose result replaces all
 * rows in one model reset. That reset makes the widget redo its count and placeholder and restore
 * the selection. Selection is shared with the controller in both directions, with a flag to stop
 * the echo. Rows hold ids, and titles and facts are looked up when the view asks for them.
 */
#include "Wavelore/Views/MainWindow/EpisodeSearchResults.h"

#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Shared/EpisodeSelection.h"
#include "Wavelore/Views/Shared/Placeholder.h"
#include "Wavelore/Views/Shared/RowDelegate.h"

#include "Platform/Async/Detached.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace Wavelore {

namespace {

// Episode rows as in a feed's list; a feed's heading as a short bold line.
class SearchRowDelegate : public RowDelegate {
public:
    using RowDelegate::RowDelegate;

    // Heading rows are drawn here in full, without the base delegate, so they get no selection or
    // hover look. The text keeps 12 pixels free on each side: a row 300 pixels wide leaves 276 for
    // the title before it is elided.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!index.data(SearchResultsModel::HeadingRole).toBool()) {
            RowDelegate::paint(painter, option, index);
            return;
        }
        // The view uses one painter for all its rows, so the bold font and the grey pen must be
        // undone or they would carry over into the rows drawn next.
        painter->save();
        QFont font = option.font;
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Disabled, QPalette::WindowText));
        const QRect text = option.rect.adjusted(12, 0, -12, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        painter->restore();
    }

    // A heading is one line of text plus 12 pixels, so a font 16 pixels high gives a row of 28.
    // Episode rows are measured by the base delegate.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.data(SearchResultsModel::HeadingRole).toBool()) {
            // The view's width decides the row's; the option's rect is the whole view's.
            return {0, option.fontMetrics.height() + 12};
        }
        return RowDelegate::sizeHint(option, index);
    }
};

} // namespace

SearchResultsModel::SearchResultsModel(AppController& controller, ChangeCoalescer& changes, QObject* parent)
    : QAbstractListModel(parent), m_controller(controller), m_rows(controller, changes)
{
    // Any reported change runs the same query again, so rows, counts and snippets follow the
    // library without the user typing anew.
    connect(&changes, &ChangeCoalescer::changed, this, [this] {
        // A feed deleted meanwhile drops out of the list the search runs over.
        std::erase_if(m_feeds,
                      [this](PodcastFeed* feed) { return !m_controller.context().object<PodcastFeed>(feed->id()); });
        reload();
    });
}

// The query is trimmed first, so one made of spaces alone counts as empty and clears the list
// instead of searching.
void SearchResultsModel::setSearch(const QString& query, std::vector<PodcastFeed*> feeds)
{
    m_query = query.trimmed();
    m_feeds = std::move(feeds);
    reload();
}

// Starts the search for the current query and feeds, replacing one still running. The rows of the
// previous search stay on show until the new result arrives; only an empty query clears them at
// once.
void SearchResultsModel::reload()
{
    m_search.cancel();
    // The number identifies this search when its result comes back. If search 4 is still running
    // when the query changes, the counter moves to 5, and 4's result is dropped because 4 no
    // longer matches. An empty query raises it too, so a late result can't fill a list that was
    // just cleared.
    const quint64 generation = ++m_generation;
    if (m_query.isEmpty()) {
        m_searching = false;
        show(QString(), {});
        return;
    }
    // Each search has a token of its own, of which the coroutine keeps a copy, so the cancel above
    // is aimed at the previous search and not at this one.
    m_search = Platform::CancellationToken();
    m_searching = true;
    // The search is given ids, not feed pointers, because a feed may be deleted while it runs.
    std::vector<QUuid> feedIDs;
    for (const PodcastFeed* feed : m_feeds) {
        feedIDs.push_back(feed->id());
    }
    QPointer<SearchResultsModel> self(this);
    Platform::startDetached(
        [self, generation, query = m_query, feedIDs = std::move(feedIDs), cancel = m_search]() -> QCoro::Task<> {
            // The coroutine outlives the call that started it, so the model may be destroyed
            // before it begins or while it waits. The guarded pointer is therefore tested both
            // here and after the wait.
            if (!self) {
                co_return;
            }
            const std::optional<std::vector<FoundFeed>> found =
                co_await self->m_controller.searchEpisodesInBackground(query, feedIDs, cancel);
            // A later search (or none) took its place meanwhile.
            if (!self || !found || self->m_generation != generation) {
                co_return;
            }
            // Cleared before the rows are shown, so that whoever reacts to the reset or to
            // searchFinished already finds the search over.
            self->m_searching = false;
            self->show(query, *found);
        },
        QStringLiteral("episode search"), m_query);
}

// Flattens the feeds into rows, each heading followed by its episodes. Two feeds with 3 and 1
// matches give 6 rows, a result count of 4 and a feed count of 2. The query and counts are set
// before the reset ends, because the widget reads them as soon as it hears of it.
void SearchResultsModel::show(const QString& query, const std::vector<FoundFeed>& found)
{
    beginResetModel();
    // Kept apart from the query being searched: while a newer search runs, the old rows go on
    // emphasising the words that found them.
    m_shownQuery = query;
    m_rowsShown.clear();
    m_resultCount = 0;
    m_feedCount = 0;
    for (const FoundFeed& feed : found) {
        m_rowsShown.push_back({feed.feedID, true, std::nullopt});
        for (const FoundFeed::Found& episode : feed.episodes) {
            m_rowsShown.push_back({episode.episodeID, false, episode.snippet});
        }
        m_resultCount += int(feed.episodes.size());
        ++m_feedCount;
    }
    endResetModel();
    Q_EMIT searchFinished();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rowsShown.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = m_rowsShown[size_t(index.row())];
    if (row.heading) {
        // Looked up on each read, since the feed may have been deleted after the search; the
        // heading is then blank until the next result replaces the rows.
        const PodcastFeed* feed = m_controller.context().object<PodcastFeed>(row.id);
        switch (role) {
        case HeadingRole:
            return true;
        case Qt::DisplayRole:
            return feed ? feed->title() : QString();
        default:
            return {};
        }
    }
    if (role == HeadingRole) {
        return false;
    }
    // An episode deleted since the search gives empty data in the same way, and its row stays
    // until the next reset.
    const std::vector<Episode*> found = m_controller.episodesWithIDs({row.id});
    if (found.empty()) {
        return {};
    }
    const Episode& episode = *found.front();
    // The matches are emphasised in the title; a row matched by its description alone shows
    // the description around the match in place of its facts.
    switch (role) {
    case TitleEmphasisRole:
        return RowDelegate::emphasisRanges(highlightedMatches(episode.title(), m_shownQuery));
    case EpisodeListModel::StatusRole:
    case StatusEmphasisRole:
    case StatusLinesRole:
    case EpisodeListModel::ExpiryBadgeRole:
    case EpisodeListModel::ExpiryBadgeSymbolRole:
    case EpisodeListModel::SponsorWatchRole:
    case EpisodeListModel::SponsorWatchHelpRole:
        if (const std::optional<StyledText>& snippet = row.snippet) {
            // The snippet takes the whole line of facts, its badge and mark included.
            switch (role) {
            case EpisodeListModel::StatusRole:
                return snippet->plainText();
            case StatusEmphasisRole:
                return RowDelegate::emphasisRanges(*snippet);
            case StatusLinesRole:
                return 2;
            default:
                return QVariant();
            }
        }
        // Without a snippet the row shows its usual facts on one line with no emphasis. The
        // remaining roles of this group come from the shared episode rows.
        if (role == StatusLinesRole) {
            return 1;
        }
        return role == StatusEmphasisRole ? QVariant() : m_rows.episodeData(episode, role);
    default:
        return m_rows.episodeData(episode, role);
    }
}

// Headings are enabled but not selectable, so a range selected across several feeds takes in
// episodes alone.
Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return Qt::NoItemFlags;
    }
    return m_rowsShown[size_t(index.row())].heading ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

std::optional<QUuid> SearchResultsModel::episodeIDAt(int row) const
{
    if (row < 0 || row >= int(m_rowsShown.size()) || m_rowsShown[size_t(row)].heading) {
        return std::nullopt;
    }
    return m_rowsShown[size_t(row)].id;
}

// Headings are skipped because their id is a feed's. Returns -1 when the episode is not among the
// results.
int SearchResultsModel::rowOfEpisode(const QUuid& id) const
{
    for (size_t row = 0; row < m_rowsShown.size(); ++row) {
        if (!m_rowsShown[row].heading && m_rowsShown[row].id == id) {
            return int(row);
        }
    }
    return -1;
}

EpisodeSearchResults::EpisodeSearchResults(AppController& controller, ChangeCoalescer& changes, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_model(new SearchResultsModel(controller, changes, this)),
      m_count(new QLabel(this)), m_list(new QListView(this)),
      m_noResults(makePlaceholder(QStringLiteral("magnifyingglass"), QString(),
                                  tr("Check the spelling or try a new search."), this)),
      m_noResultsTitle(m_noResults->findChild<QLabel*>(QStringLiteral("placeholderTitle")))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setContentsMargins(12, 8, 12, 8);
    m_count->setAutoFillBackground(true);
    m_count->setBackgroundRole(QPalette::AlternateBase);
    m_count->setForegroundRole(QPalette::PlaceholderText);
    QFont countFont = m_count->font();
    countFont.setPointSizeF(countFont.pointSizeF() * 1.2);
    m_count->setFont(countFont);
    layout->addWidget(m_count);

    auto* body = new QWidget(this);
    auto* stack = new QStackedLayout(body);
    // With all widgets stacked, the layout leaves each one's visibility alone, so the placeholder
    // can be shown and hidden over the list by refresh.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(m_noResults);
    stack->addWidget(m_list);
    layout->addWidget(body, 1);

    m_list->setModel(m_model);
    RowDelegate::Roles roles = EpisodeListModel::episodeRowRoles();
    roles.titleEmphasis = SearchResultsModel::TitleEmphasisRole;
    roles.statusEmphasis = SearchResultsModel::StatusEmphasisRole;
    roles.statusLines = SearchResultsModel::StatusLinesRole;
    // Titles and description snippets may each take two lines before they are cut; a row is as
    // tall as its lines, and the rows are laid out again whenever the width changes.
    m_list->setItemDelegate(new SearchRowDelegate(roles, 80, 58, m_list, 2));
    m_list->setWordWrap(true);
    // A short query can match every episode of a large library: the rows (each measured by its
    // wrapped lines) are laid out a batch per turn of the event loop, so the window answers
    // while a long list of results fills in.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(200);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setFrameShape(QFrame::NoFrame);

    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would listen to the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &EpisodeSearchResults::pushSelectionToController);
    connect(&controller, &AppController::selectedEpisodeIDsChanged, this,
            &EpisodeSearchResults::syncSelectionFromController);
    connect(m_model, &QAbstractItemModel::modelReset, this, &EpisodeSearchResults::refresh);
    refresh();
}

void EpisodeSearchResults::setSearch(const QString& query, std::vector<PodcastFeed*> feeds)
{
    // Copied before the list is moved on to the model: the widget needs its own feeds later, when
    // a selection is passed to the controller.
    m_feeds = feeds;
    m_model->setSearch(query, std::move(feeds));
}

QString EpisodeSearchResults::countText() const
{
    // Asks whether the label was hidden explicitly, so the text is also returned while the window
    // itself is not on screen.
    return m_count->isHidden() ? QString() : m_count->text();
}

bool EpisodeSearchResults::showsNoResults() const
{
    return m_noResults->isVisibleTo(this);
}

// Runs after every model reset. Four matches in two feeds read "4 results across 2 feeds", and one
// match reads "1 result across 1 feed"; with no feeds the line is hidden.
void EpisodeSearchResults::refresh()
{
    const int results = m_model->resultCount();
    const int feeds = m_model->feedCount();
    m_count->setText(tr("%1 across %2")
                         .arg(results == 1 ? tr("1 result") : tr("%1 results").arg(results),
                              feeds == 1 ? tr("1 feed") : tr("%1 feeds").arg(feeds)));
    m_count->setVisible(feeds > 0);
    if (m_noResultsTitle) {
        m_noResultsTitle->setText(tr("No Results for “%1”").arg(m_model->shownQuery()));
    }
    // Until the first search of a query finishes there is nothing to say yet.
    m_noResults->setVisible(feeds == 0 && !m_model->shownQuery().isEmpty());
    // A model reset empties the view's selection, so it is restored here from the controller,
    // which still holds the selected ids.
    syncSelectionFromController();
}

void EpisodeSearchResults::pushSelectionToController()
{
    if (m_syncing) {
        return;
    }
    // The ids go to the controller first, because the call that picks the feed is given only the
    // candidate feeds and not the episode.
    m_controller.setSelectedEpisodeIDs(EpisodeSelection::selectedIDs(*m_list->selectionModel(), *m_model));
    // The feeds are looked up again: one may have gone since the search ran.
    std::erase_if(m_feeds,
                  [this](PodcastFeed* feed) { return !m_controller.context().object<PodcastFeed>(feed->id()); });
    m_controller.selectFeedOfSelectedEpisode(m_feeds);
}

void EpisodeSearchResults::syncSelectionFromController()
{
    // Selecting rows here sets off selectionChanged at once. The flag keeps
    // pushSelectionToController from sending that back to the controller as if the user had chosen
    // it.
    m_syncing = true;
    EpisodeSelection::select(*m_list->selectionModel(), *m_model, m_controller.selectedEpisodeIDs());
    m_syncing = false;
}

} // namespace Wavelore
