/*
 * Shows the library's storage figures and offers the deletions that shrink them. Two sources meet
 * in updateSummary: the store gives the audio and video totals at once, while the walker gives the
 * disk and original sizes from its latest finished measurement. A store change runs refresh, which
 * reloads the tree, picks the page, recomputes the summary and, if the view is visible, asks for a
 * new walk when the key moved; the walker's signal then runs updateSummary alone, so a result
 * never starts another walk. Menu actions carry ids and resolve them when triggered.
 */
#include "Wavelore/Views/Storage/StorageDashboardView.h"

#include "Platform/Symbols.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Processing/EpisodeProcessor.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Shared/Placeholder.h"
#include "Wavelore/Views/Shared/RowDelegate.h"
#include "Wavelore/Views/Storage/StorageTreeModel.h"
#include "Wavelore/Views/Storage/StorageWalker.h"
#include "Wavelore/Views/Shared/SecondaryText.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace Wavelore {

namespace {
constexpr int kBarHeight = 15;
// storageSegmentWidths subtracts a gap of the same size between pieces, so the two constants must
// change together or the bar no longer fills its width exactly.
constexpr double kSegmentGap = 3;

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Keeps the text literal; in the default automatic format a label renders text that looks like
    // HTML.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* swatch(const QColor& color, QWidget* parent)
{
    auto* dot = new QLabel(parent);
    // Drawn at twice the size and marked with ratio 2: 30 by 30 device pixels make a 15 by 15
    // swatch that stays sharp on dense screens. The painter below therefore works in the 15 unit
    // space, where the dot is 13 across with a margin of 1.
    QPixmap pixmap(kBarHeight * 2, kBarHeight * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(1, 1, kBarHeight - 2, kBarHeight - 2));
    // Ended before the label takes its copy, since a pixmap shouldn't be shared while a painter is
    // still active on it.
    painter.end();
    dot->setPixmap(pixmap);
    return dot;
}
} // namespace

StorageBar::StorageBar(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StorageBar::setSegments(const QList<StorageCategory>& segments)
{
    m_segments = segments;
    update();
}

void StorageBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Computed on each paint from the current width, so a resize needs no handling of its own. The
    // list has one width per segment, which keeps the at(i) calls below in range.
    const QList<double> widths = storageSegmentWidths(m_segments, width());
    double x = 0;
    for (qsizetype i = 0; i < m_segments.size(); ++i) {
        const QRectF piece(x, 0, widths.at(i), height());
        painter.setBrush(m_segments.at(i).color);
        painter.drawRoundedRect(piece, height() / 2.0, height() / 2.0);
        // With widths 147, 88.2 and 58.8 the pieces start at 0, 150 and 241.2, and the last ends
        // at 300.
        x += widths.at(i) + kSegmentGap;
    }
}

StorageDashboardView::StorageDashboardView(AppController& controller, EpisodeProcessor* processor,
                                           ConfirmPrompt confirm, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_processor(processor)
    , m_confirm(std::move(confirm))
    , m_changes(new ChangeCoalescer(controller.context(), controller.downloads(), this))
    , m_walker(new StorageWalker(controller.storage(), StorageWalker::kDefaultDelayMs, this))
    , m_model(new StorageTreeModel(
          controller,
          [processor](const Episode& episode) { return processor && processor->hasKeptOriginal(episode); }, this))
    , m_stack(new QStackedWidget(this))
    , m_headline(plainLabel(QString(), this))
    , m_bar(new StorageBar(this))
    , m_legend(new QWidget(this))
    , m_legendLayout(new QVBoxLayout(m_legend))
    , m_tree(new QTreeView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    // The order of the pages matters: the placeholder must be page 0 and the form page 1, as
    // refresh and showsPlaceholder use these numbers.
    m_stack->addWidget(makePlaceholder(QStringLiteral("internaldrive"), tr("No Stored Media"),
                                       tr("Downloaded episodes will show up here so you can see what's taking up "
                                          "space."),
                                       m_stack));

    auto* form = new QWidget(m_stack);
    auto* formLayout = new QVBoxLayout(form);
    auto* summaryBox = new QGroupBox(form);
    auto* summaryLayout = new QVBoxLayout(summaryBox);
    m_headline->setObjectName(QStringLiteral("storageHeadline"));
    QFont headlineFont = m_headline->font();
    headlineFont.setPointSize(26);
    headlineFont.setBold(true);
    m_headline->setFont(headlineFont);
    summaryLayout->addWidget(m_headline);
    summaryLayout->addWidget(m_bar);
    m_legendLayout->setContentsMargins(0, 4, 0, 0);
    summaryLayout->addWidget(m_legend);
    formLayout->addWidget(summaryBox);

    auto* feedsBox = new QGroupBox(tr("Feeds"), form);
    auto* feedsLayout = new QVBoxLayout(feedsBox);
    // The model comes before the header settings, because the header has no sections 0 and 1 to
    // configure until a model supplies the columns.
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // Otherwise the last column would take the spare width; here column 0 stretches and column 1
    // is only as wide as its content.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    RowDelegate::Roles roles;
    roles.status = StorageTreeModel::SubtitleRole;
    roles.symbol = StorageTreeModel::KeptOriginalSymbolRole;
    roles.artworkPath = StorageTreeModel::ArtworkPathRole;
    roles.placeholder = StorageTreeModel::SymbolRole;
    m_tree->setItemDelegateForColumn(0, new RowDelegate(roles, 60, 46, m_tree));
    feedsLayout->addWidget(m_tree);
    formLayout->addWidget(feedsBox, 1);
    m_stack->addWidget(form);

    connect(m_tree, &QWidget::customContextMenuRequested, this, &StorageDashboardView::showMenu);
    // A notice without ids names no changed object, so it is skipped and the tree isn't reloaded
    // for it.
    connect(m_changes, &ChangeCoalescer::changed, this, [this](const QSet<QUuid>& ids, bool) {
        if (!ids.isEmpty()) {
            refresh();
        }
    });
    connect(m_walker, &StorageWalker::usageChanged, this, &StorageDashboardView::updateSummary);
    // Fills the view before it is first shown. It isn't visible yet, so no walk starts here;
    // showEvent asks for the first one.
    refresh();
}

StorageDashboardView::~StorageDashboardView() = default;

bool StorageDashboardView::showsPlaceholder() const
{
    return m_stack->currentIndex() == 0;
}

QString StorageDashboardView::headlineText() const
{
    return m_headline->text();
}

QStringList StorageDashboardView::legendTexts() const
{
    QStringList texts;
    for (const StorageCategory& item : storageLegend(m_summary)) {
        texts.append(item.label + QStringLiteral(": ") + formattedByteCount(item.bytes));
    }
    return texts;
}

void StorageDashboardView::refresh()
{
    // A reload resets the tree; the groups the user opened stay open.
    QList<QUuid> expanded;
    // Remembered by feed id, not by row, since a reload may add, drop or reorder the rows. This
    // has to happen before the reload, while feedIDs still matches the rows on screen.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_tree->isExpanded(m_model->index(row, 0))) {
            expanded.append(m_model->feedIDs().at(row));
        }
    }
    if (m_model->reload()) {
        for (const QUuid& id : std::as_const(expanded)) {
            m_tree->expand(m_model->indexOfFeed(id));
        }
    }
    // Must follow the reload, whose row count decides the page, and come before walkIfKeyMoved,
    // which does nothing while the placeholder shows.
    m_stack->setCurrentIndex(m_model->rowCount() == 0 ? 0 : 1);
    // Goes before the walk check, whose key is built from the media totals in m_summary.
    updateSummary();
    // A hidden view skips the walk; nothing is lost, as showEvent forgets the key and measures
    // when the view appears.
    if (isVisible()) {
        walkIfKeyMoved();
    }
}

void StorageDashboardView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // An empty key equals no computed one, so each showing measures again even when no feed
    // changed in the meantime.
    m_walkKey.reset();
    walkIfKeyMoved();
}

void StorageDashboardView::walkIfKeyMoved()
{
    if (showsPlaceholder()) {
        return;
    }
    std::pair<QDateTime, qint64> key;
    for (const PodcastFeed* feed : m_controller.context().fetch<PodcastFeed>()) {
        // Finds the newest change: the first feed replaces the invalid starting date, and later
        // ones only when newer. Feeds updated at 10:00, 10:05 and 10:02 leave 10:05.
        if (!key.first.isValid() || feed->updatedAt() > key.first) {
            key.first = feed->updatedAt();
        }
    }
    // The media total joins the key: a deletion within the same clock tick still re-measures.
    key.second = m_summary.audioBytes + m_summary.videoBytes;
    if (m_walkKey == key) {
        return;
    }
    // Stored when the walk is requested, not when it ends, so further refreshes with the same
    // figures don't request it again.
    m_walkKey = key;
    m_walker->request();
}

void StorageDashboardView::updateSummary()
{
    StorageSummary summary;
    for (const PodcastFeed* feed : m_controller.context().fetch<PodcastFeed>()) {
        summary.audioBytes += feed->totalAudioBytes();
        summary.videoBytes += feed->totalVideoBytes();
    }
    // The walker's latest result, which can lag behind the store totals above until the next
    // usageChanged brings this method back.
    const StorageUsage& usage = m_walker->usage();
    summary.diskBytes = usage.totalBytes;
    summary.audioOriginalBytes = usage.audioOriginalBytes;
    summary.videoOriginalBytes = usage.videoOriginalBytes;
    // Assigned before updateLegend, which reads m_summary through legendTexts and not the local
    // copy.
    m_summary = summary;
    m_headline->setText(formattedByteCount(summary.diskBytes));
    m_bar->setSegments(storageSegments(summary));
    updateLegend();
}

void StorageDashboardView::updateLegend()
{
    // Rebuilt only when a line changed: most refreshes leave the figures as they were.
    const QStringList lines = legendTexts();
    // Formatted lines are compared, not bytes, so a change lost in rounding costs nothing:
    // 1,500,000 and 1,510,000 bytes both read as 1.5 MB.
    if (lines == m_legendLines) {
        return;
    }
    m_legendLines = lines;
    // takeAt hands over the item but not its widget, so both are deleted; deleting the line's
    // widget takes its swatch and labels with it. The loop ends when takeAt returns null.
    while (QLayoutItem* item = m_legendLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const StorageCategory& category : storageLegend(m_summary)) {
        auto* line = new QWidget(m_legend);
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->addWidget(swatch(category.color, line));
        lineLayout->addWidget(plainLabel(category.label, line));
        lineLayout->addStretch();
        QLabel* value = plainLabel(formattedByteCount(category.bytes), line);
        // Fixed width digits keep the sizes of different lines comparable at a glance.
        value->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        setSecondaryStyle(value);
        lineLayout->addWidget(value);
        m_legendLayout->addWidget(line);
    }
}

// Gives a feed row and an episode row different menus, and null for an index that is neither. The
// menu has no parent, so the returned pointer alone owns it.
std::unique_ptr<QMenu> StorageDashboardView::menuForIndex(const QModelIndex& index)
{
    auto menu = std::make_unique<QMenu>();
    if (PodcastFeed* feed = m_model->feed(index)) {
        const QUuid feedID = feed->id();
        menu->addAction(tr("Show in Files"), this, [this, feedID] {
            if (const PodcastFeed* found = m_controller.context().object<PodcastFeed>(feedID)) {
                m_controller.revealFeedInFinder(*found);
            }
        });
        menu->addSeparator();
        menu->addAction(tr("Delete All Episodes"), this, [this, feedID] { confirmDeleteAll(feedID); });
        return menu;
    }
    Episode* episode = m_model->episode(index);
    if (!episode) {
        return nullptr;
    }
    const QUuid episodeID = episode->id();
    // Wraps an action on an episode into a slot without arguments that looks the episode up at
    // trigger time and does nothing if it has gone.
    auto withEpisode = [this, episodeID](auto act) {
        return [this, episodeID, act] {
            if (Episode* found = m_controller.context().object<Episode>(episodeID)) {
                act(*found);
            }
        };
    };
    menu->addAction(tr("Show in Files"),
                    this, withEpisode([this](Episode& found) { m_controller.revealEpisodeInFinder(found); }));
    if (m_processor && m_processor->hasKeptOriginal(*episode)) {
        // As in every episode menu: a dated copy can be kept for good, an undated one given a date.
        EpisodeProcessor* processor = m_processor;
        // Decided once, while the menu is built, and captured below, so the action does what its
        // label said even if the expiry date changes while the menu is open.
        const bool keepForever = episode->originalExpiresAt().has_value();
        menu->addAction(keepForever ? tr("Keep Original Forever") : tr("Auto-Delete Original"), this,
                        withEpisode([processor, keepForever](Episode& found) {
                            processor->keepOriginalLonger(found, keepForever);
                        }));
        menu->addAction(tr("Delete Original"), this, [this, processor, episodeID] {
            confirmEpisodeDelete(episodeID,
                                 tr("Delete the original of “%1”?"),
                                 tr("The uncut copy is removed for good; without it the episode can no longer be "
                                    "edited."),
                                 tr("Delete Original"), [processor](Episode& found) {
                                     processor->deleteKeptOriginal(found);
                                 });
        });
    }
    menu->addSeparator();
    // Offered only when the episode has both files, so that the audio is left once the video is
    // removed.
    if (episode->audioFileName() && episode->videoFileName()) {
        menu->addAction(tr("Delete Video Track Only"), this, [this, episodeID] {
            confirmEpisodeDelete(episodeID, tr("Delete the video of “%1”?"),
                                 tr("The video file is removed for good; the audio stays."), tr("Delete Video"),
                                 [this](Episode& found) { m_controller.deleteMediaKind(&found, MediaKind::video); });
        });
    }
    menu->addAction(tr("Delete Episode"), this, [this, episodeID] {
        confirmEpisodeDelete(episodeID, tr("Delete “%1”?"), tr("The episode and its files are removed for good."),
                             tr("Delete Episode"),
                             [this](Episode& found) { m_controller.deleteEpisodes({&found}); });
    });
    return menu;
}

void StorageDashboardView::showMenu(const QPoint& position)
{
    const QModelIndex index = m_tree->indexAt(position);
    if (std::unique_ptr<QMenu> menu = menuForIndex(index)) {
        // Blocks until the menu closes; the actions run before the pointer goes out of scope and
        // deletes it.
        menu->exec(m_tree->viewport()->mapToGlobal(position));
    }
}

void StorageDashboardView::confirmEpisodeDelete(const QUuid& episodeID, const QString& title, const QString& message,
                                                const QString& action, const std::function<void(Episode&)>& remove)
{
    const Episode* episode = m_controller.context().object<Episode>(episodeID);
    // The title is filled in before the prompt opens, so nothing reads this pointer after the
    // question. A missing episode ends here without asking.
    if (!episode || !m_confirm(this, title.arg(episode->title()), message, action)) {
        return;
    }
    // Looked up again: the episode may have gone while the question was open.
    if (Episode* current = m_controller.context().object<Episode>(episodeID)) {
        remove(*current);
    }
}

void StorageDashboardView::confirmDeleteAll(const QUuid& feedID)
{
    const PodcastFeed* feed = m_controller.context().object<PodcastFeed>(feedID);
    if (!feed) {
        return;
    }
    // The count and size describe the feed as it was when the question opened; the deletion below
    // reads the episode list afresh.
    const int count = int(feed->episodes().size());
    const QString size = formattedByteCount(feed->totalAudioBytes() + feed->totalVideoBytes());
    if (!m_confirm(this, tr("Delete all episodes in %1?").arg(feed->title()),
                   tr("This permanently removes every episode in this feed and frees %1.").arg(size),
                   count == 1 ? tr("Delete 1 Episode") : tr("Delete %1 Episodes").arg(count))) {
        return;
    }
    // Looked up again: the feed or its episodes may have gone while the question was open.
    if (PodcastFeed* current = m_controller.context().object<PodcastFeed>(feedID)) {
        // A copy of the list, so the vector handed to deleteEpisodes doesn't change as episodes
        // leave the feed.
        const std::vector<Episode*> all = current->episodes();
        m_controller.deleteEpisodes(all);
    }
}

} // namespace Wavelore
