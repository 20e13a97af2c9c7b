/*
 * Builds the middle column and keeps its toolbar and visible page in step with the app. A caller
 * hands the feeds and the chosen one to show(), which passes them to the child views; showPage()
 * then lets a non-blank search text win over the feed page or the placeholder. Signals from the
 * controller, the coalesced changes and the processor lead to refreshToolbar(), which reads their
 * state afresh instead of tracking it. Toolbar layout is separate: the widths of three button
 * styles are measured once, cached until a show, font or style change, and compared with the
 * column's width at each fit.
 */
#include "Wavelore/Views/MainWindow/FeedDetailView.h"

#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"
#include "Platform/TintedSymbol.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Acquisition/DownloadJob.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"
#include "Wavelore/Views/MainWindow/EpisodeSearchResults.h"
#include "Wavelore/Views/MainWindow/FeedHeader.h"
#include "Wavelore/Views/MainWindow/ImportBar.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Shared/Placeholder.h"
#include "Wavelore/Views/Shared/ToolbarButton.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Wavelore {

namespace {

// The symbol's name is kept as a property too, since a QIcon cannot be asked which symbol it was
// made from.
ToolbarButton* toolButton(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* button = new ToolbarButton(parent);
    button->setText(text);
    button->setIcon(Platform::symbolIcon(symbol));
    button->setProperty("symbol", symbol);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// Members are initialised in the order the class declares them, which puts the header before the
// episode list: the header gets a copy of the confirm prompt, and the list then takes the original
// by move. Reordering those two members would hand the header a moved-from prompt.
FeedDetailView::FeedDetailView(AppController& controller, ChangeCoalescer& changes, ConfirmPrompt confirm,
                               LibraryOperations operations, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_operations(operations)
    , m_importBar(new ImportBar(controller, this))
    , m_stack(new QStackedWidget(this))
    , m_noFeed(makePlaceholder(
          QStringLiteral("dot.radiowaves.left.and.right"), tr("No Feed Selected"),
          tr("Paste a YouTube URL, subscribe to a podcast feed, or import local audio and video files."), this))
    , m_header(new FeedHeader(controller, changes, confirm, operations, this))
    , m_episodes(new EpisodeListView(controller, changes, std::move(confirm), operations, this))
    , m_search(new QLineEdit(this))
    , m_results(new EpisodeSearchResults(controller, changes, this))
    , m_pause(toolButton(tr("Pause"), QStringLiteral("pause"), this))
    , m_downloads(toolButton(tr("Downloads && Processing"), QStringLiteral("arrow.down"), this))
    , m_sync(toolButton(tr("Sync"), QStringLiteral("arrow.triangle.2.circlepath"), this))
{
    // Neither the pause button's title nor the count moves a button or collapses the labels.
    m_pause->setTextsToFit({tr("Pause"), tr("Resume")});
    m_downloads->setBadgeSlot(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    // Kept because toolbarWidthWithTexts() adds up the layout's real margins and spacing.
    m_toolbar = toolbar;
    toolbar->setContentsMargins(8, 6, 8, 2);
    auto* sources = new QButtonGroup(this);
    const std::pair<ImportSource, QString> segments[] = {
        {ImportSource::local, tr("Local")}, {ImportSource::youtube, tr("YouTube")}, {ImportSource::rss, tr("RSS")}};
    for (const auto& [source, label] : segments) {
        auto* button = new QToolButton(this);
        button->setText(label);
        button->setCheckable(true);
        button->setChecked(ImportBar::storedMode(controller) == source);
        sources->addButton(button, int(source));
        m_sources.push_back(button);
        toolbar->addWidget(button);
    }
    sources->setExclusive(true);
    // idClicked comes from a user's click and not from setChecked(), so the handler below, which
    // checks a button when the setting changes, does not write the setting again.
    connect(sources, &QButtonGroup::idClicked, this, [this](int id) {
        m_controller.services().settings.setString(QString::fromLatin1(ImportBar::kSettingKey),
                                                   rawValue(ImportSource(id)));
    });
    connect(&controller.services().settings, &Platform::SettingsStore::valueChanged, this,
            [this, sources](const QString& key) {
                if (key == QLatin1String(ImportBar::kSettingKey)) {
                    // The group is exclusive, so checking this button unchecks the one before it.
                    sources->button(int(ImportBar::storedMode(m_controller)))->setChecked(true);
                }
            });
    toolbar->addStretch();
    m_search->setPlaceholderText(tr("Search All Episodes"));
    m_search->setClearButtonEnabled(true);
    // The least width is also what the toolbar's measurement reserves for the field; a wider field
    // only takes up room that is left over.
    m_search->setMinimumWidth(120);
    m_search->setMaximumWidth(260);
    toolbar->addWidget(m_search);
    toolbar->addWidget(m_pause);
    toolbar->addWidget(m_downloads);
    toolbar->addWidget(m_sync);
    layout->addLayout(toolbar);

    layout->addWidget(m_importBar);
    layout->addWidget(makeDivider(this));

    auto* feedPage = new QWidget(this);
    auto* feedLayout = new QVBoxLayout(feedPage);
    feedLayout->setContentsMargins(0, 0, 0, 0);
    feedLayout->setSpacing(0);
    feedLayout->addWidget(m_header);
    feedLayout->addWidget(makeDivider(feedPage));
    feedLayout->addWidget(m_episodes, 1);
    // The order fixes the page indices: 0 is the placeholder, 1 the feed page. showPage() selects
    // those two by number, so a page inserted before them would show the wrong one.
    m_stack->addWidget(m_noFeed);
    m_stack->addWidget(feedPage);
    m_stack->addWidget(m_results);
    layout->addWidget(m_stack, 1);

    connect(m_pause, &QToolButton::clicked, this, [this] {
        m_controller.downloads().setDownloadsPaused(!m_controller.downloads().areDownloadsPaused());
    });
    connect(m_downloads, &QToolButton::clicked, this, [this] { m_controller.setShowingDownloads(true); });
    connect(m_sync, &QToolButton::clicked, this, [this] {
        if (m_operations.syncAll) {
            m_operations.syncAll();
        }
    });
    // The results follow every keystroke; the search text survives a change of feed.
    connect(m_search, &QLineEdit::textChanged, this, &FeedDetailView::showPage);
    connect(&changes, &ChangeCoalescer::changed, this, &FeedDetailView::refreshToolbar);
    connect(&controller, &AppController::pendingImportsChanged, this, &FeedDetailView::refreshToolbar);
    connect(&controller, &AppController::isSyncingChanged, this, &FeedDetailView::refreshToolbar);
    // The processor is optional; without one the badge counts imports and downloads alone.
    if (EpisodeProcessor* processor = m_operations.episodePane.processor) {
        connect(processor, &EpisodeProcessor::processingActivitiesChanged, this, &FeedDetailView::refreshToolbar);
    }
    refreshToolbar();
}

bool FeedDetailView::showsNoFeedPlaceholder() const { return m_stack->currentWidget() == m_noFeed; }

bool FeedDetailView::showsSearchResults() const { return m_stack->currentWidget() == m_results; }

void FeedDetailView::show(std::vector<PodcastFeed*> feeds, PodcastFeed* feed)
{
    // Both the emptiness test and the copy for later searches come before the list is moved into
    // the import bar.
    m_hasFeeds = !feeds.empty();
    m_feeds = feeds;
    m_importBar->setFeeds(std::move(feeds));
    const std::optional<QUuid> feedID = feed ? std::optional<QUuid>(feed->id()) : std::nullopt;
    m_episodes->setFeedID(feedID);
    m_header->setFeedID(feedID);
    m_hasFeed = feed != nullptr;
    // Last, because showPage() reads m_feeds and m_hasFeed, and refreshToolbar() reads m_hasFeeds.
    // With text in the search field, this also repeats the search among the new feeds.
    showPage();
    refreshToolbar();
}

// Runs at each change of the search text and each show(). The feed's own views are updated even
// while results cover them, so clearing the field only has to switch the page back.
void FeedDetailView::showPage()
{
    // Trimmed, so a field holding only spaces counts as no search and leaves the feed in view.
    const QString query = m_search->text().trimmed();
    if (!query.isEmpty()) {
        m_results->setSearch(query, m_feeds);
        m_stack->setCurrentWidget(m_results);
    } else {
        // Results out of sight are not searched again at every change of the library.
        if (!m_results->model().query().isEmpty()) {
            m_results->setSearch(QString(), {});
        }
        m_stack->setCurrentIndex(m_hasFeed ? 1 : 0);
    }
}

// The sum is computed anew at each call. With 1 pending import, 2 episodes being processed and 3
// active jobs among 5 in the queue, the badge shows 6.
int FeedDetailView::downloadsBadge() const
{
    // Link imports in flight, running processing, and jobs queued or downloading.
    int count = m_controller.pendingImports();
    if (const EpisodeProcessor* processor = m_operations.episodePane.processor) {
        count += processor->activeProcessingCount();
    }
    for (const DownloadJobPtr& job : m_controller.downloads().downloadQueue().jobs()) {
        if (job->isActive()) {
            ++count;
        }
    }
    return count;
}

// Can be called at any time and as often as wanted: every state is set from its source, for both
// the paused and the running case, so nothing is left over from the previous call.
void FeedDetailView::refreshToolbar()
{
    const bool paused = m_controller.downloads().areDownloadsPaused();
    const QString pauseSymbol = paused ? QStringLiteral("play") : QStringLiteral("pause");
    m_pause->setText(paused ? tr("Resume") : tr("Pause"));
    // Red in both looks: beside its title and as a lone symbol in a narrow column.
    m_pause->setIcon(paused ? QIcon(Platform::tintedSymbol(pauseSymbol, m_pause->iconSize(), Qt::red,
                                                           devicePixelRatioF()))
                            : Platform::symbolIcon(pauseSymbol));
    m_pause->setProperty("symbol", pauseSymbol);
    // A palette, not a style sheet: a style sheet would give the button other margins.
    QPalette palette = m_downloads->palette();
    // The palette is taken from the downloads button, which is not tinted here. Starting from the
    // pause button's own would keep the red after downloads resume.
    if (paused) {
        palette.setColor(QPalette::ButtonText, Qt::red);
        palette.setColor(QPalette::WindowText, Qt::red);
    }
    m_pause->setPalette(palette);
    m_pause->setProperty("tint", paused ? QStringLiteral("red") : QStringLiteral("primary"));
    m_downloads->setBadge(downloadsBadge());
    // Syncing needs at least one feed, no sync already running, and a caller that supplied the
    // operation.
    m_sync->setEnabled(m_hasFeeds && !m_controller.isSyncing() && bool(m_operations.syncAll));
    // The buttons' widths do not follow these states, so the layout stays as it was.
    fitToolbar();
}

void FeedDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Widths measured before the first show, as by the constructor's refreshToolbar(), may predate
    // the final style and font, so they are dropped and taken again.
    m_toolbarWidths.reset();
    fitToolbar();
}

void FeedDetailView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitToolbar();
}

void FeedDetailView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Shown (so polished), or in another font or style, the buttons take other widths.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_toolbarWidths.reset();
        fitToolbar();
    }
}

// Adds margins, the search field's least width, every button and the gaps between items. With
// margins of 8 on each side, a field of 120 and a spacing of 6, the fixed part is 16 + 120 + 7 × 6
// = 178 for the 8 items; the six buttons' widths come on top.
int FeedDetailView::toolbarWidthWithTexts(Qt::ToolButtonStyle style) const
{
    // The width each button takes with its text in that style.
    auto widthIn = [style](QToolButton* button) {
        // A size hint can only be asked for the style a button has, so the style is switched for
        // the question and put back. A button already in that style is left untouched.
        const Qt::ToolButtonStyle shown = button->toolButtonStyle();
        if (shown == style) {
            return button->sizeHint().width();
        }
        button->setToolButtonStyle(style);
        const int width = button->sizeHint().width();
        button->setToolButtonStyle(shown);
        return width;
    };
    const QMargins margins = m_toolbar->contentsMargins();
    int needed = margins.left() + margins.right() + m_search->minimumWidth();
    int items = 2; // the search field and the stretch before it
    for (const QToolButton* source : m_sources) {
        needed += source->sizeHint().width();
        ++items;
    }
    for (QToolButton* button : {m_pause, m_downloads, m_sync}) {
        needed += widthIn(button);
        ++items;
    }
    return needed + m_toolbar->spacing() * (items - 1);
}

QSize FeedDetailView::minimumSizeHint() const
{
    // The column may narrow only as far as its toolbar still fits: a desktop whose icon theme
    // lacks a button's symbol shows that button's text even in the narrowest look.
    constexpr int leastWidth = 520;
    // Before the first measurement only the fixed least width counts; fitToolbar() calls
    // updateGeometry() after measuring so that layouts ask again. A compact width of 560 gives
    // 560, one of 480 gives 520.
    const int toolbar = m_toolbarWidths ? m_toolbarWidths->compact : 0;
    return {std::max(leastWidth, toolbar), QWidget::minimumSizeHint().height()};
}

// Picks the roomiest style that fits. It measures only when the cache is empty, so a resize costs
// no more than comparisons and setting the style.
void FeedDetailView::fitToolbar()
{
    if (!m_toolbarWidths) {
        m_toolbarWidths = ToolbarWidths{toolbarWidthWithTexts(Qt::ToolButtonTextBesideIcon),
                                        toolbarWidthWithTexts(Qt::ToolButtonTextUnderIcon),
                                        toolbarWidthWithTexts(Qt::ToolButtonIconOnly)};
        updateGeometry();
    }
    // With widths of 900 beside and 700 under, a column of 900 shows texts beside the symbols, 899
    // puts them under, and 699 leaves symbols only. Nothing is checked against the compact width
    // here; minimumSizeHint() accounts for that.
    m_toolbarStyle = width() >= m_toolbarWidths->beside  ? Qt::ToolButtonTextBesideIcon
                     : width() >= m_toolbarWidths->under ? Qt::ToolButtonTextUnderIcon
                                                         : Qt::ToolButtonIconOnly;
    for (QToolButton* button : {m_pause, m_downloads, m_sync}) {
        button->setToolButtonStyle(m_toolbarStyle);
        // A copy, because replace() changes the string in place. In a button's text "&&" stands
        // for one visible ampersand, but a tooltip would show both.
        QString text = button->text();
        button->setToolTip(toolbarIsCompact() ? text.replace(QStringLiteral("&&"), QStringLiteral("&")) : QString());
    }
}

} // namespace Wavelore
