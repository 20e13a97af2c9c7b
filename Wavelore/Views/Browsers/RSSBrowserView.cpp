/*
 * Shows the items of a podcast feed that the controller loads and holds. The controller keeps one
 * browser state for whichever subscription was loaded last, so both the model and the sheet
 * compare its ID with their own before using it. The first show starts loadRSSBrowser();
 * rssBrowserChanged() then makes the model reset its rows and the sheet choose its page. The model
 * keeps only a row count and reads each item from the controller's channel when asked. An "Add"
 * click goes from the delegate to queueRow() and on to the controller, which also holds the queued
 * set.
 */
#include "Wavelore/Views/Browsers/RSSBrowserView.h"

#include "Platform/Async/Detached.h"
#include "Platform/Text.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Shared/Placeholder.h"
#include "Wavelore/Views/Shared/RemoteImageLoader.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace Wavelore {

namespace {

// Also sets the row height: the delegate adds 8, which gives rows of 72 with 4 pixels above and
// below the picture.
constexpr int kThumbnailHeight = 64;
// What a row's two lines of description can show at any width.
constexpr qsizetype kRowDescriptionLength = 2000;

// A row: the picture (64 high, placeholder 64 wide), the title over a detail line and the
// description, and the trailing mark.
class ItemRowDelegate : public BrowserRows::RowDelegate {
public:
    ItemRowDelegate(RemoteImageLoader& images, std::function<void(int)> add, QObject* parent)
        : RowDelegate(images, std::move(add), RSSBrowserModel::MarkRole, kThumbnailHeight + 8, parent)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        paintBackground(*painter, option, index);

        // Twice as wide as high, so that wide pictures fit uncropped: 1280x720 scales to 113x64
        // inside the 128x64 slot.
        const QRect slot(option.rect.left() + 8, option.rect.top() + 4, 2 * kThumbnailHeight, kThumbnailHeight);
        // The wanted size is given in device pixels: on a screen with a ratio of 2 the slot asks
        // for 256x128, enough to stay sharp.
        const QImage image = images().image(index.data(RSSBrowserModel::ImageURLRole).toUrl(),
                                            slot.size() * painter->device()->devicePixelRatioF());
        RemoteImageLoader::paintThumbnail(
            *painter, slot, image, index.data(RSSBrowserModel::FallbackSymbolRole).toString(), kThumbnailHeight, 6);
        // The texts start beside the picture as drawn, not beside the full slot. A square picture
        // or the placeholder takes 64, a 16:9 one 113, so the left edge differs from row to row
        // and moves when a wide picture arrives.
        const int pictureWidth =
            image.isNull() ? kThumbnailHeight : image.size().scaled(slot.size(), Qt::KeepAspectRatio).width();

        painter->save();
        const int left = slot.left() + pictureWidth + 12;
        // In a row 700 wide with a square picture, left is 8 + 64 + 12 = 84 and the width is 699 -
        // 64 - 84 - 8 = 543.
        const int width = option.rect.right() - BrowserRows::kTrailingWidth - left - 8;
        const QFontMetrics metrics(option.font);
        QFont caption = option.font;
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        const QFontMetrics captionMetrics(caption);
        // Runs down the row as the top of the next text. With a title line of 16 and a caption
        // height of 13, a one-line title starts at 4, the detail line at 23 and the description at
        // 39; a second title line moves both down by 16.
        int y = option.rect.top() + 4;
        const QString title = index.data().toString();
        const int titleLines = metrics.horizontalAdvance(title) > width ? 2 : 1;
        painter->setPen(option.palette.color(QPalette::Text));
        // Cut four average characters short of two full widths, because wrapping at words leaves
        // part of the first line unused.
        painter->drawText(QRect(left, y, width, metrics.lineSpacing() * titleLines),
                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                          metrics.elidedText(title, Qt::ElideRight, width * 2 - metrics.averageCharWidth() * 4));
        y += metrics.lineSpacing() * titleLines + 3;
        painter->setFont(caption);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(
            QRect(left, y, width, captionMetrics.height()), Qt::AlignLeft,
            captionMetrics.elidedText(index.data(RSSBrowserModel::DetailRole).toString(), Qt::ElideRight, width));
        y += captionMetrics.height() + 3;
        const QString description = index.data(RSSBrowserModel::DescriptionRole).toString();
        if (!description.isEmpty()) {
            // simplified() turns line breaks and runs of spaces into single spaces. Breaks kept
            // from the feed would use up the two lines before the text fills them.
            painter->drawText(QRect(left, y, width, captionMetrics.lineSpacing() * 2),
                              Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                              captionMetrics.elidedText(description.simplified(), Qt::ElideRight,
                                                        width * 2 - captionMetrics.averageCharWidth() * 4));
        }

        // The caption font and grey pen must be gone before the mark is painted.
        painter->restore();
        paintRowMark(*painter, option, index);
    }
};

} // namespace

// RSSBrowserModel ----------------------------------------------------------------------------

RSSBrowserModel::RSSBrowserModel(AppController& controller, QUuid subscriptionID, QObject* parent)
    : QAbstractListModel(parent), m_controller(controller), m_subscriptionID(subscriptionID)
{
    // The direct reload() covers a controller that already holds this subscription's channel when
    // the sheet opens; the signal covers each later change.
    connect(&controller, &AppController::rssBrowserChanged, this, &RSSBrowserModel::reload);
    reload();
}

ChannelSubscription* RSSBrowserModel::subscription() const
{
    return m_controller.context().object<ChannelSubscription>(m_subscriptionID);
}

// Guards each use of the channel in this model: it makes sure both that the state belongs to this
// subscription and that the optional holds a value before it is dereferenced.
bool RSSBrowserModel::showsThisSubscription() const
{
    return m_controller.rssBrowserSubscriptionID() == m_subscriptionID && m_controller.rssBrowserChannel();
}

void RSSBrowserModel::reload()
{
    // m_rows is a stored copy of the item count and changes only inside a reset, so the view keeps
    // a steady row count even if the controller's channel changes first. Another subscription's
    // state counts as no rows.
    beginResetModel();
    m_rows = showsThisSubscription() ? int(m_controller.rssBrowserChannel()->items.size()) : 0;
    endResetModel();
}

int RSSBrowserModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant RSSBrowserModel::data(const QModelIndex& index, int role) const
{
    // The controller's channel can be replaced or cleared before reload() has run, so an index
    // that is valid by m_rows is tested again against the items as they are now.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        !showsThisSubscription() || index.row() >= m_controller.rssBrowserChannel()->items.size()) {
        return {};
    }
    const RSSChannel& channel = *m_controller.rssBrowserChannel();
    const RSSItem& item = channel.items[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return item.title();
    case GuidRole:
        return item.guid();
    case DetailRole: {
        // The date comes first; a duration of zero and a missing episode label are left out, so no
        // stray separators appear.
        QStringList parts{Platform::abbreviatedDate(item.pubDate())};
        if (item.durationSeconds() > 0) {
            parts.append(formattedDuration(item.durationSeconds()));
        }
        if (const std::optional<QString> label = item.episodeLabel()) {
            parts.append(*label);
        }
        return parts.join(QStringLiteral(" · "));
    }
    case DescriptionRole:
        return item.plainDescriptionStart(kRowDescriptionLength);
    case ImageURLRole: {
        // The item's own picture wins, then the artwork the controller finds for the channel and
        // subscription. An invalid QUrl means neither exists, and the row then shows its fallback
        // symbol.
        if (const std::optional<QUrl> image = item.imageURL()) {
            return *image;
        }
        const ChannelSubscription* subscription = this->subscription();
        return subscription ? m_controller.rssBrowserFallbackArtworkURL(channel, *subscription).value_or(QUrl())
                            : QUrl();
    }
    case FallbackSymbolRole:
        return item.isVideo() ? QStringLiteral("play.rectangle") : QStringLiteral("waveform");
    case MarkRole: {
        // Imported wins over queued, so a finished item stops showing the busy ring even while its
        // guid is still in the controller's queued set. Without a subscription only the queued
        // test applies.
        const ChannelSubscription* subscription = this->subscription();
        if (subscription && m_controller.isRSSItemImported(item, *subscription)) {
            return int(Mark::imported);
        }
        return int(m_controller.rssBrowserQueued().contains(item.guid()) ? Mark::queued : Mark::add);
    }
    default:
        return {};
    }
}

void RSSBrowserModel::refreshMarks()
{
    // For no rows the last index would be row -1, which is invalid.
    if (m_rows > 0) {
        Q_EMIT dataChanged(index(0), index(m_rows - 1), {MarkRole});
    }
}

void RSSBrowserModel::queueRow(int row)
{
    // A click can arrive after the subscription is gone or the controller has moved on to another
    // one; the row number would then point at a different feed's item, so nothing is queued.
    const ChannelSubscription* subscription = this->subscription();
    if (!subscription || !showsThisSubscription() || row < 0 || row >= m_rows) {
        return;
    }
    // A copy: queueing announces a change, which rebuilds the rows this item came from.
    const RSSItem item = m_controller.rssBrowserChannel()->items[row];
    m_controller.queueRSSBrowserItem(item, *subscription);
}

// RSSBrowserView -----------------------------------------------------------------------------

RSSBrowserView::RSSBrowserView(AppController& controller, ChangeCoalescer& changes, QUuid subscriptionID,
                               QWidget* parent)
    : QDialog(parent), m_controller(controller), m_subscriptionID(subscriptionID),
      m_model(new RSSBrowserModel(controller, subscriptionID, this)), m_stack(new QStackedWidget(this)),
      m_loading(BrowserRows::makeLoadingPage(this)),
      m_error(makePlaceholder(QStringLiteral("exclamationmark.triangle"), tr("Could Not Load Feed"), QString(), this)),
      m_list(new QListView(this)), m_empty(new QWidget(this))
{
    const ChannelSubscription* subscription = controller.context().object<ChannelSubscription>(subscriptionID);
    setWindowTitle(subscription ? subscription->channelName() : QString());
    setMinimumSize(700, 600);
    // Has to precede the refresh() at the end of the constructor, which may already have an error
    // to show.
    m_errorText = BrowserRows::placeholderDescription(*m_error);

    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QDialogButtonBox(this);
    connect(buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole), &QPushButton::clicked, this,
            &QDialog::accept);
    layout->addWidget(buttons);

    auto* images = new RemoteImageLoader(controller.services().network, controller.storage().rootDirectory(), this);
    m_list->setModel(m_model);
    // Rows are not filtered here, so the row number is the item's position in the channel and goes
    // straight to the model. The list is the delegate's parent because a view does not own its
    // delegate.
    m_list->setItemDelegate(new ItemRowDelegate(
        *images, [this](int row) { m_model->queueRow(row); }, m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    connect(images, &RemoteImageLoader::imageLoaded, m_list->viewport(), qOverload<>(&QWidget::update));

    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_error);
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_empty);
    layout->addWidget(m_stack, 1);

    // The model connected to this signal in its own constructor, earlier than this line, so its
    // rows are already reset when refresh() switches pages.
    connect(&controller, &AppController::rssBrowserChanged, this, &RSSBrowserView::refresh);
    // A library change can only alter which items count as imported, so the marks are read again
    // without a reset.
    connect(&changes, &ChangeCoalescer::changed, m_model, &RSSBrowserModel::refreshMarks);
    refresh();
}

void RSSBrowserView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // One load per sheet, however often it is hidden and shown.
    if (m_started) {
        return;
    }
    m_started = true;
    // The coroutine captures a guarded controller pointer and a copy of the ID, not the sheet,
    // which may be closed while the load runs. The result comes back through rssBrowserChanged(),
    // so nothing here waits for it.
    QPointer<AppController> controller(&m_controller);
    Platform::startDetached(
        [controller, id = m_subscriptionID]() -> QCoro::Task<> {
            if (controller) {
                co_await controller->loadRSSBrowser(id);
            }
        },
        QStringLiteral("podcast browser"), windowTitle());
}

QString RSSBrowserView::content() const
{
    return BrowserRows::shownPage(*m_stack, m_loading, m_error, m_list, QStringLiteral("empty"));
}

QString RSSBrowserView::errorText() const
{
    return m_errorText ? m_errorText->text() : QString();
}

void RSSBrowserView::refresh()
{
    // Until this subscription's load has run, another subscription's state is not shown.
    const bool ours = m_controller.rssBrowserSubscriptionID() == m_subscriptionID;
    // A channel already held outranks both loading and error below: a repeated load, or one that
    // fails, keeps the items in view.
    const bool hasChannel = ours && m_controller.rssBrowserChannel().has_value();
    if (ours && m_controller.rssBrowserIsLoading() && !hasChannel) {
        m_stack->setCurrentWidget(m_loading);
    } else if (ours && m_controller.rssBrowserError() && !hasChannel) {
        if (m_errorText) {
            m_errorText->setText(*m_controller.rssBrowserError());
        }
        m_stack->setCurrentWidget(m_error);
    } else if (hasChannel) {
        m_stack->setCurrentWidget(m_list);
    } else {
        // Reached when there is no channel, load or error for this subscription, as before its
        // first load. A channel without items shows the list page with no rows instead.
        m_stack->setCurrentWidget(m_empty);
    }
}

} // namespace Wavelore
