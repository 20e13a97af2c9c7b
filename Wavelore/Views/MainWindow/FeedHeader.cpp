/*
 * Shows the selected feed's artwork, title, counts and link buttons, with one row per subscription
 * beneath. Header and rows hold ids rather than model pointers and look the object up at each use,
 * so a deleted feed or subscription turns up as null. Changes in the library, settings and
 * publishing state lead to refresh(), which fills the widgets and ends in rebuildRows(); that
 * recreates rows only when the list of ids differs. Actions go to the controller or to the
 * optional library operations, whose presence decides what is enabled. A timer renews the rows'
 * status texts while the header is on screen.
 */
#include "Wavelore/Views/MainWindow/FeedHeader.h"

#include "Platform/Async/Detached.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"
#include "Platform/Widgets/QuietWhileMinimised.h"
#include "Platform/Widgets/SymbolButton.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/Preferences.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Shared/PictureCache.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Wavelore {

namespace {

// What the description's two lines can show at any width.
constexpr qsizetype kShownDescriptionLength = 2000;

// Left to itself, a QLabel guesses whether its text is rich text. Descriptions and status texts
// are shown as written, so markup in them is not interpreted.
QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// SubscriptionRow ---------------------------------------------------------------------------

// A name on one line whose marks show whole: a label is only as tall as its font's ascent and
// descent, and some fonts draw the marks over capitals (Ö, Å) above the ascent, where the
// label would cut them off. The room they need is kept above (and below) the text, the same
// for every name at that font, so rows of names with and without such marks line up.
class SubscriptionRow::NameLabel final : public QLabel {
public:
    explicit NameLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        keepRoomForMarks();
    }

    // The margins depend on the text as well as the font, so they are worked out again with each
    // new name. An unchanged name costs nothing, which matters as the rows are refreshed every few
    // seconds.
    void setName(const QString& name)
    {
        if (name != text()) {
            setText(name);
            keepRoomForMarks();
        }
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            keepRoomForMarks();
        }
    }

private:
    // Joins the ink of the reference capitals with that of the name itself, then adds as margin
    // what sticks out of the font's ascent and descent. Ink from 15 above the baseline with an
    // ascent of 12 gives a top margin of 3. QRect::bottom() is the last row inside the rectangle,
    // hence the + 1: a bottom of 4 means 5 rows, and with a descent of 4 leaves a margin of 1.
    void keepRoomForMarks()
    {
        const QFontMetrics metrics = fontMetrics();
        const QRect ink = metrics.tightBoundingRect(QStringLiteral("ÅÄÖ")).united(metrics.tightBoundingRect(text()));
        // The baseline is at 0: the ascent covers the rows above it, the descent those from it on.
        const QMargins room(0, std::max(0, -ink.top() - metrics.ascent()), 0,
                            std::max(0, ink.bottom() + 1 - metrics.descent()));
        if (room != contentsMargins()) {
            setContentsMargins(room);
        }
    }
};

// The row is tied to one subscription id for its whole life; another subscription gets another
// row. Everything that depends on the subscription's state is left to refresh(), which the
// constructor calls last, when all widgets exist.
SubscriptionRow::SubscriptionRow(AppController& controller, const LibraryOperations& operations, ConfirmPrompt confirm,
                                 QUuid subscriptionID, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_operations(operations), m_confirm(std::move(confirm)),
      m_subscriptionID(subscriptionID), m_symbol(new QLabel(this)), m_name(new NameLabel(this)),
      m_status(plainLabel(this)), m_format(new QComboBox(this)), m_browse(new QPushButton(tr("Browse"), this)),
      m_sync(new QCheckBox(this)), m_delete(new QToolButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_symbol->setFixedWidth(18);
    layout->addWidget(m_symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(m_name);
    QFont caption = m_status->font();
    // The caption is relative to the label's own font: 10 points become 8.5.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_status->setFont(caption);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(m_status);
    layout->addLayout(texts);
    layout->addStretch(1);
    m_format->setAccessibleName(tr("Format"));
    m_format->setFixedWidth(100);
    // Each item carries its enum value as data, and both reading and selecting go through that
    // data, so the order of the items has no meaning.
    for (ImportFormat format : allCases<ImportFormat>()) {
        m_format->addItem(displayName(format), int(format));
    }
    layout->addWidget(m_format);
    layout->addWidget(m_browse);
    m_sync->setAccessibleName(tr("Sync"));
    m_sync->setToolTip(tr("Sync"));
    layout->addWidget(m_sync);
    m_delete->setIcon(Platform::symbolIcon(QStringLiteral("trash")));
    m_delete->setProperty("symbol", QStringLiteral("trash"));
    m_delete->setText(tr("Delete"));
    m_delete->setToolTip(tr("Delete Subscription…"));
    m_delete->setStyleSheet(QStringLiteral("color: red;"));
    m_delete->setAutoRaise(true);
    layout->addWidget(m_delete);

    // activated is emitted for a user's choice only, so the setCurrentIndex() in refresh() does
    // not come back here as an edit.
    connect(m_format, &QComboBox::activated, this, [this] {
        ChannelSubscription* subscription = this->subscription();
        if (subscription && m_operations.setSubscriptionFormat) {
            m_operations.setSubscriptionFormat(*subscription, ImportFormat(m_format->currentData().toInt()));
        }
    });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        if (ChannelSubscription* subscription = this->subscription()) {
            m_controller.setViewingChannel(subscription);
        }
    });
    // toggled, unlike activated, also fires when the code calls setChecked(). The m_refreshing
    // flag keeps refresh() from writing the state it has just read back to the controller.
    connect(m_sync, &QCheckBox::toggled, this, [this](bool on) {
        ChannelSubscription* subscription = this->subscription();
        if (subscription && !m_refreshing) {
            m_controller.setSubscriptionEnabled(*subscription, on);
        }
    });
    connect(m_delete, &QToolButton::clicked, this, &SubscriptionRow::confirmDelete);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QMenu menu(this);
        QAction* remove = menu.addAction(tr("Delete Subscription…"), this, &SubscriptionRow::confirmDelete);
        remove->setEnabled(bool(m_operations.deleteSubscription));
        menu.exec(mapToGlobal(position));
    });
    refresh();
}

// Looked up by id at each call, so the result can be null and should not be kept across anything
// that may delete the subscription.
ChannelSubscription* SubscriptionRow::subscription() const
{
    return m_controller.context().object<ChannelSubscription>(m_subscriptionID);
}

// Chooses by source first. Only the YouTube case leaves the switch, and there a playlist is told
// apart before the enabled state is looked at: a disabled playlist keeps the list symbol, while a
// disabled channel gets the slashed one.
QString SubscriptionRow::kindSymbol(const ChannelSubscription& subscription)
{
    switch (subscription.sourceKind()) {
    case SourceKind::localFile:
        return QStringLiteral("folder");
    case SourceKind::rss:
        return QStringLiteral("dot.radiowaves.up.forward");
    case SourceKind::youtube:
        break;
    }
    if (subscription.isPlaylist()) {
        return QStringLiteral("list.and.film");
    }
    return subscription.isEnabled() ? QStringLiteral("antenna.radiowaves.left.and.right")
                                    : QStringLiteral("antenna.radiowaves.left.and.right.slash");
}

// Read back from the property that refresh() sets, since the label itself holds only a pixmap.
QString SubscriptionRow::symbol() const
{
    return m_symbol->property("symbol").toString();
}
bool SubscriptionRow::symbolTinted() const
{
    return m_symbol->property("tinted").toBool();
}
QString SubscriptionRow::statusText() const
{
    return m_status->text();
}

// Brings every widget in line with the subscription. If that is gone, the row stays as it was; it
// is rebuildRows() in the header that removes it.
void SubscriptionRow::refresh()
{
    const ChannelSubscription* subscription = this->subscription();
    if (!subscription) {
        return;
    }
    // Stays set until all widgets are filled, so that the setChecked() below is not taken for a
    // user's click.
    m_refreshing = true;
    const QString symbol = kindSymbol(*subscription);
    m_symbol->setProperty("symbol", symbol);
    m_symbol->setProperty("tinted", subscription->isEnabled());
    // The disabled mode draws the symbol greyed, which marks a subscription that is not syncing.
    m_symbol->setPixmap(
        Platform::symbolIcon(symbol).pixmap(16, 16, subscription->isEnabled() ? QIcon::Normal : QIcon::Disabled));
    m_name->setName(subscription->channelName());
    m_status->setText(m_operations.subscriptionStatusText ? m_operations.subscriptionStatusText(*subscription)
                                                          : QString());
    // A format is offered only where there is one to choose: the subscription must be enabled, and
    // an RSS source must also have video. An enabled audio-only RSS feed shows no box, an enabled
    // YouTube channel does.
    m_format->setVisible(subscription->isEnabled() &&
                         (subscription->sourceKind() != SourceKind::rss || subscription->rssHasVideo()));
    m_format->setCurrentIndex(m_format->findData(int(subscription->preferredFormat())));
    m_format->setEnabled(bool(m_operations.setSubscriptionFormat));
    m_sync->setChecked(subscription->isEnabled());
    m_delete->setEnabled(bool(m_operations.deleteSubscription));
    m_refreshing = false;
}

// Returns true only when the deletion was handed on. A missing subscription, a missing operation
// and a declined question all give false and change nothing.
bool SubscriptionRow::confirmDelete()
{
    const ChannelSubscription* subscription = this->subscription();
    if (!subscription || !m_operations.deleteSubscription) {
        return false;
    }
    if (!m_confirm(window(), tr("Delete %1?").arg(subscription->channelName()),
                   tr("This removes the subscription from this feed. Existing episodes are kept."), tr("Delete"))) {
        return false;
    }
    // Looked up again: the subscription may have gone while the question was up.
    if (ChannelSubscription* current = this->subscription()) {
        m_operations.deleteSubscription(*current);
        return true;
    }
    return false;
}

// FeedHeader --------------------------------------------------------------------------------

// The title on its one line: as much of it as the width holds, the rest given as "…". It asks
// for the whole title's width but can be given less, so a long title never widens the column;
// a screen reader reads the whole title.
class FeedHeader::TitleLabel final : public QLabel {
public:
    explicit TitleLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    // m_title keeps the whole title, while the label's text() may be the shortened form; comparing
    // with text() would see a change at each refresh of a long title. The geometry is updated
    // because sizeHint() depends on the whole title.
    void setTitle(const QString& title)
    {
        if (title == m_title) {
            return;
        }
        m_title = title;
        setAccessibleName(title);
        showWhatFits();
        updateGeometry();
    }

    // Measured from the whole title, not from the text shown. Otherwise a title once shortened
    // would ask only for its shortened width and might not grow back when the column widens.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(m_title) + margins.left() + margins.right(), QLabel::sizeHint().height()};
    }
    // The base class would ask for the width of the text shown, which would stop the column from
    // narrowing; one "…" is enough.
    QSize minimumSizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
                QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        showWhatFits();
    }
    // The same width holds more or fewer letters in another font, so the cut is made again even
    // though no resize may follow.
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            showWhatFits();
        }
    }

private:
    // Cuts m_title to the width inside the margins. The text is set only when it differs, because
    // QLabel::setText() asks for a new layout, which can resize the label and lead back here.
    void showWhatFits()
    {
        const QString shown = fontMetrics().elidedText(m_title, Qt::ElideRight, contentsRect().width());
        if (shown != text()) {
            setText(shown);
        }
    }

    QString m_title;
};

// Builds the widgets once; what depends on the feed is set by refresh(), called at the end and
// again by each connected signal. The timer is only configured here and is started by
// tickWhileShown().
FeedHeader::FeedHeader(AppController& controller, ChangeCoalescer& changes, ConfirmPrompt confirm,
                       LibraryOperations operations, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_confirm(std::move(confirm)), m_operations(std::move(operations)),
      m_artwork(new QToolButton(this)), m_title(new TitleLabel(this)), m_count(plainLabel(this)),
      m_description(plainLabel(this)), m_publishing(new QProgressBar(this)),
      m_copyLink(Platform::symbolButton(tr("Copy Link"), QStringLiteral("link"), this)),
      m_appLink(Platform::symbolButton(QString(), QStringLiteral("antenna.radiowaves.left.and.right"), this)),
      m_edit(Platform::symbolButton(tr("Edit"), QStringLiteral("pencil"), this)), m_localLinks(new QToolButton(this)),
      m_rowsLayout(new QVBoxLayout), m_statusTicker(new QTimer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->setAlignment(Qt::AlignTop);

    m_artwork->setFixedSize(72, 72);
    m_artwork->setIconSize(QSize(72, 72));
    m_artwork->setAutoRaise(true);
    // A grey square stands behind the picture, so a feed without artwork still shows its place.
    m_artwork->setStyleSheet(QStringLiteral("QToolButton { background: rgba(128, 128, 128, 38); border: none; }"));
    m_artwork->setToolTip(tr("Choose Artwork…"));
    auto* shadow = new QGraphicsDropShadowEffect(m_artwork);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 84));
    m_artwork->setGraphicsEffect(shadow);
    row->addWidget(m_artwork, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    m_count->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_count);
    m_description->setForegroundRole(QPalette::PlaceholderText);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two lines at most: the rest of a long description is cut off.
    m_description->setMaximumHeight(m_description->fontMetrics().lineSpacing() * 2);
    // Horizontally the label's own wish is ignored, so a long description takes the width the
    // column gives it and does not widen the column.
    m_description->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(m_description);
    column->addStretch();
    row->addLayout(column, 1);

    // The buttons sit under the title, so a long title and the link buttons never squeeze each
    // other in a narrow column.
    auto* buttons = new QHBoxLayout;
    // A range from 0 to 0 makes the bar a busy indicator, as publishing reports no progress here.
    m_publishing->setRange(0, 0);
    m_publishing->setFixedSize(48, 8);
    m_publishing->setTextVisible(false);
    buttons->addWidget(m_publishing, 0, Qt::AlignTop);
    m_copyLink->setDefault(true);
    buttons->addWidget(m_copyLink, 0, Qt::AlignTop);
    buttons->addWidget(m_appLink, 0, Qt::AlignTop);
    buttons->addWidget(m_edit, 0, Qt::AlignTop);
    m_localLinks->setIcon(Platform::symbolIcon(QStringLiteral("ellipsis")));
    m_localLinks->setProperty("symbol", QStringLiteral("ellipsis"));
    m_localLinks->setText(tr("Local Links"));
    m_localLinks->setToolTip(tr("Local Links"));
    // The button has no action of its own: a press opens the menu at once.
    m_localLinks->setPopupMode(QToolButton::InstantPopup);
    m_localLinks->setMenu(new QMenu(m_localLinks));
    buttons->addWidget(m_localLinks, 0, Qt::AlignTop);
    buttons->addStretch(1);
    // The column already ends in a stretch, which must stay last to push the rest up. With title,
    // count, description and stretch it holds 4 items, so the buttons go in at index 3, right
    // before the stretch.
    column->insertLayout(column->count() - 1, buttons);
    layout->addLayout(row);
    m_rowsLayout->setSpacing(6);
    layout->addLayout(m_rowsLayout);

    // Makes the click handler for one link variant. The inner lambda copies app and local, as it
    // outlives this call. An empty app means the preferred one, read at the moment of the click,
    // so a changed preference needs no new connection.
    const auto copy = [this](std::optional<PreferredPodcastApp> app, bool local) {
        return [this, app, local] {
            if (PodcastFeed* feed = this->feed()) {
                m_controller.openFeedURL(feed, app.value_or(m_controller.services().preferences.preferredPodcastApp()),
                                         local);
            }
        };
    };
    connect(m_copyLink, &QPushButton::clicked, this, copy(PreferredPodcastApp::other, false));
    connect(m_appLink, &QPushButton::clicked, this, copy(std::nullopt, false));
    QMenu* local = m_localLinks->menu();
    QAction* localLink = local->addAction(Platform::symbolIcon(QStringLiteral("link")), tr("Copy Local Link"));
    localLink->setObjectName(QStringLiteral("copyLocalLink"));
    connect(localLink, &QAction::triggered, this, copy(PreferredPodcastApp::other, true));
    QAction* localApple =
        local->addAction(Platform::symbolIcon(QStringLiteral("antenna.radiowaves.left.and.right")),
                         tr("Copy Local %1 Link").arg(displayName(PreferredPodcastApp::applePodcasts)));
    // refresh() finds the action by this name to show or hide it; the two strings must stay the
    // same.
    localApple->setObjectName(QStringLiteral("copyLocalAppLink"));
    connect(localApple, &QAction::triggered, this, copy(PreferredPodcastApp::applePodcasts, true));
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (PodcastFeed* feed = this->feed()) {
            // A caller's own editor takes precedence; without one the controller is told which
            // feed is being edited.
            if (m_operations.editFeed) {
                m_operations.editFeed(*feed);
            } else {
                m_controller.setEditingFeed(feed);
            }
        }
    });
    connect(m_artwork, &QToolButton::clicked, this, &FeedHeader::chooseArtwork);

    // The status texts can change with time alone, without any change in the library to announce
    // it, so the rows are refreshed at this interval.
    m_statusTicker->setInterval(std::chrono::seconds(5));
    connect(m_statusTicker, &QTimer::timeout, this, [this] {
        for (SubscriptionRow* row : m_rows) {
            row->refresh();
        }
    });
    // Another episode's or feed's change leaves the header as it is: the start-up passes store a
    // result per episode, and the header is not drawn again for each.
    connect(&changes, &ChangeCoalescer::changed, this, [this](const QSet<QUuid>& changedIDs) {
        if (shows(changedIDs)) {
            refresh();
        }
    });
    // Pictures are decoded in the background, and this picks up the one the header waits for.
    // Setting the key to -1 keeps showArtwork() from taking the picture for the one already shown,
    // so a new version under the same path is drawn too.
    connect(&PictureCache::shared(), &PictureCache::decoded, this, [this](const QString& path) {
        if (PodcastFeed* feed = this->feed(); feed && path == m_artworkPath) {
            m_artworkPixmapKey = -1;
            showArtwork(*feed);
        }
    });
    connect(&controller, &AppController::publishingFeedIDsChanged, this, &FeedHeader::refresh);
    connect(&controller, &AppController::syncingFeedIDChanged, this, &FeedHeader::refresh);
    // Every setting's change leads here, whatever its key; among other things the preferred
    // podcast app decides which link buttons show and what they say.
    connect(&controller.services().settings, &Platform::SettingsStore::valueChanged, this, &FeedHeader::refresh);
    refresh();
}

// Null both when no feed is selected and when the selected one has been deleted, so callers check
// before use.
PodcastFeed* FeedHeader::feed() const
{
    return m_feedID ? m_controller.context().object<PodcastFeed>(*m_feedID) : nullptr;
}

// Tells whether a batch of changes concerns what the header displays. An empty set names nothing,
// so it is taken to concern everything. A new episode brings its own id and not necessarily the
// feed's, so the count is compared too: with 12 shown and 13 in the feed the header is refreshed,
// while an edit to one of the 12 passes by.
bool FeedHeader::shows(const QSet<QUuid>& changedIDs) const
{
    const PodcastFeed* feed = this->feed();
    if (!feed || changedIDs.isEmpty() || changedIDs.contains(feed->id()) ||
        qsizetype(feed->episodes().size()) != m_shownEpisodeCount) {
        return true;
    }
    const auto named = [&changedIDs](const QUuid& id) { return changedIDs.contains(id); };
    // The rows' ids catch a subscription that has left the feed but still has its row. The feed's
    // own list, below, catches one that has joined and has no row yet.
    if (std::any_of(m_rowIDs.begin(), m_rowIDs.end(), named)) {
        return true;
    }
    const std::vector<ChannelSubscription*>& subscriptions = feed->subscriptions();
    return std::any_of(subscriptions.begin(), subscriptions.end(),
                       [&named](const ChannelSubscription* subscription) { return named(subscription->id()); });
}

// Refreshes even when the id is the same, which lets a caller use it to force an update.
void FeedHeader::setFeedID(const std::optional<QUuid>& feedID)
{
    m_feedID = feedID;
    refresh();
}

QLabel& FeedHeader::titleLabel() const
{
    return *m_title;
}

void FeedHeader::refresh()
{
    const PodcastFeed* feed = this->feed();
    if (!feed) {
        // Without a feed the rows go, and with them the need for the timer. The title and other
        // texts are left as they were.
        rebuildRows(nullptr);
        return;
    }
    showArtwork(*feed);
    m_title->setTitle(feed->title());
    const qsizetype episodes = qsizetype(feed->episodes().size());
    // Remembered for shows(), which compares it with the feed's current count.
    m_shownEpisodeCount = episodes;
    m_count->setText(episodes == 1 ? tr("1 episode") : tr("%1 episodes").arg(episodes));
    // Two lines show at most: only their worth of a description that may run to megabytes is
    // laid out.
    m_description->setText(textStart(feed->feedDescription(), kShownDescriptionLength));
    // Hidden when empty, so that it takes no line between the count and the buttons.
    m_description->setVisible(!feed->feedDescription().isEmpty());
    m_publishing->setVisible(m_controller.publishingFeedIDs().contains(feed->id()));

    const PreferredPodcastApp app = m_controller.services().preferences.preferredPodcastApp();
    m_appLink->setText(tr("Copy %1 Link").arg(displayName(app)));
    // With no particular app preferred, this button would only repeat Copy Link, so it is hidden.
    // The Apple Podcasts link is offered even for a feed that is not online; any other app's link
    // needs an online feed.
    m_appLink->setVisible(app != PreferredPodcastApp::other &&
                          (app == PreferredPodcastApp::applePodcasts || feed->isOnline()));
    m_localLinks->setVisible(feed->isOnline());
    // The second local link names Apple Podcasts, so it is offered only when that is the preferred
    // app; the plain local link stays in the menu regardless.
    for (QAction* action : m_localLinks->menu()->actions()) {
        if (action->objectName() == QLatin1String("copyLocalAppLink")) {
            action->setVisible(app == PreferredPodcastApp::applePodcasts);
        }
    }
    rebuildRows(feed);
}

// Tells three cases apart: no value means the picture is not decoded yet, a null pixmap means
// there is none to show, and anything else is the picture. An empty path is turned into the null
// pixmap without asking the cache. The size asked for is in device pixels, so the picture stays
// sharp on a scaled screen.
void FeedHeader::showArtwork(const PodcastFeed& feed)
{
    const std::optional<QUrl> artwork = m_controller.feedArtworkURL(feed);
    const QString path = artwork ? artwork->toLocalFile() : QString();
    const qreal scale = devicePixelRatioF();
    const std::optional<QPixmap> picture =
        path.isEmpty() ? std::optional<QPixmap>(QPixmap())
                       : PictureCache::shared().picture(path, m_artwork->iconSize() * scale, PictureCache::Fit::within);
    if (!picture && path == m_artworkPath) {
        return; // the picture shown stays until its new version is decoded
    }
    // A new path whose picture is still being decoded gets key 0 and the placeholder, so the
    // former feed's artwork does not linger. The decoded signal then brings the picture in.
    const qint64 key = picture ? picture->cacheKey() : 0;
    // The same picture is not set again. The test of the icon lets the call through as long as
    // nothing has been drawn, even if path and key happen to match.
    if (path == m_artworkPath && key == m_artworkPixmapKey && !m_artwork->icon().isNull()) {
        return;
    }
    m_artworkPath = path;
    m_artworkPixmapKey = key;
    if (picture && !picture->isNull()) {
        QPixmap shown = *picture;
        // Artwork smaller than the header's place for it (a publisher's small logo, a single
        // pixel) fills that place, as it fills the sidebar's and the rows': the cache never
        // enlarges a picture, and an icon is drawn no larger than its pixmap.
        const QSize place = m_artwork->iconSize() * scale;
        // Only a picture smaller in both directions is enlarged, keeping its proportions. At a
        // scale of 2 the place is 144 by 144: a logo of 32 by 16 becomes 144 by 72, while one of
        // 144 by 60 already touches the sides and stays.
        if (shown.width() < place.width() && shown.height() < place.height()) {
            shown = shown.scaled(place, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        // Marks the pixels as device pixels: 144 of them at a scale of 2 cover 72 units, the size
        // of the button. Without it the picture would count as twice that size.
        shown.setDevicePixelRatio(scale);
        m_artwork->setIcon(QIcon(shown));
        m_artwork->setProperty("symbol", QString());
    } else {
        const QString placeholder = QStringLiteral("dot.radiowaves.left.and.right");
        m_artwork->setIcon(Platform::symbolIcon(placeholder));
        m_artwork->setProperty("symbol", placeholder);
    }
}

// Compares ids in order, so a reordering rebuilds the rows as an addition or removal does. If
// nothing differs the widgets are kept, and a change of name or state is picked up by the refresh
// below. A null feed gives an empty list and so removes every row.
void FeedHeader::rebuildRows(const PodcastFeed* feed)
{
    std::vector<QUuid> ids;
    if (feed) {
        for (const ChannelSubscription* subscription : feed->subscriptions()) {
            ids.push_back(subscription->id());
        }
    }
    if (ids != m_rowIDs) {
        for (SubscriptionRow* row : m_rows) {
            delete row;
        }
        m_rows.clear();
        for (const QUuid& id : ids) {
            auto* row = new SubscriptionRow(m_controller, m_operations, m_confirm, id, this);
            m_rowsLayout->addWidget(row);
            m_rows.push_back(row);
        }
        // Kept in step with m_rows: shows() relies on these being the ids of the rows on display.
        m_rowIDs = ids;
    }
    for (SubscriptionRow* row : m_rows) {
        row->refresh();
    }
    // The rows may have come or gone, which decides whether the timer is needed.
    tickWhileShown();
}

// Starts or stops the timer to match the present state, so it can be called after anything that
// changes the rows or the visibility.
void FeedHeader::tickWhileShown()
{
    // An idle program runs no timer: this one only while a "synced … ago" is on screen.
    if (Platform::isOnScreen(*this) && !m_rows.empty()) {
        // Starting a running timer begins its interval anew. Refreshes arriving every 3 seconds
        // would then put off the 5-second tick for as long as they went on.
        if (!m_statusTicker->isActive()) {
            m_statusTicker->start();
        }
    } else {
        m_statusTicker->stop();
    }
}

void FeedHeader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer does not run while the header is off screen, so the status texts may be out of
    // date; they are brought up to date at once instead of at the first tick.
    for (SubscriptionRow* row : m_rows) {
        row->refresh();
    }
    tickWhileShown();
}

void FeedHeader::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    tickWhileShown();
}

// Asks for an image file and stores it as the feed's artwork in a detached task. Cancelling the
// panel changes nothing.
void FeedHeader::chooseArtwork()
{
    const PodcastFeed* feed = this->feed();
    if (!feed) {
        return;
    }
    // The panel is modal: the feed (and this header) may be gone when it returns, so only the
    // id is carried across it.
    const QUuid feedID = feed->id();
    // A local guarded pointer, so that what follows the panel need not touch any member of the
    // header; it turns null if the controller is destroyed.
    QPointer<AppController> controller(&m_controller);
    const std::optional<QString> file = controller->chooseImageFile(tr("Choose artwork for %1").arg(feed->title()));
    if (!file || !controller) {
        return;
    }
    // The task takes the guarded pointer, the id and a copy of the path, and nothing of the
    // header, so it does not depend on the header staying alive.
    Platform::startDetached(
        [controller, feedID, path = *file]() -> QCoro::Task<> {
            if (!controller) {
                co_return;
            }
            // The feed is looked up again by its id; if it was deleted in the meantime, the chosen
            // file is simply not used.
            if (PodcastFeed* current = controller->context().object<PodcastFeed>(feedID)) {
                co_await controller->setFeedArtwork(*current, path);
            }
        },
        QStringLiteral("feed artwork"), feedID.toString(QUuid::WithoutBraces));
}

} // namespace Wavelore
