/*
 * Lays out and runs the sheet for a channel's uploads: a search field, format buttons and "Done"
 * above a stack of four pages (loading, error, list, no results). The first show starts the load
 * in ChannelBrowserModel; the model's stateChanged() then leads to refresh(), which derives the
 * visible page and the "load more" button from the model alone. A click on a row's "Add" goes from
 * the delegate through addRow() to queueUpload(). Library changes bypass refresh() and only have
 * the marks read again.
 */
#include "Wavelore/Views/Browsers/ChannelBrowserView.h"

#include "Platform/Symbols.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Storage/StorageManager.h"
#include "Wavelore/Views/Browsers/ChannelBrowserModel.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Shared/Placeholder.h"
#include "Wavelore/Views/Shared/RemoteImageLoader.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace Wavelore {

namespace {

constexpr int kRowHeight = 66;
// A 16:9 slot; in a row 66 high it leaves 12 pixels to share above and below.
constexpr QSize kThumbnail(96, 54);

// A row: the thumbnail slot, the title (two lines at most) over the date, and the trailing
// mark (a green check, a busy mark, or an "Add" button).
class UploadRowDelegate : public BrowserRows::RowDelegate {
public:
    UploadRowDelegate(RemoteImageLoader& images, std::function<void(int)> add, QObject* parent)
        : RowDelegate(images, std::move(add), ChannelBrowserModel::MarkRole, kRowHeight, parent)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        paintBackground(*painter, option, index);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // For a row at the origin the vertical centre is 32, so the slot covers 5 to 58 down and 8
        // to 103 across.
        const QRect slot(option.rect.left() + 8, option.rect.center().y() - kThumbnail.height() / 2, kThumbnail.width(),
                         kThumbnail.height());
        QPainterPath rounded;
        rounded.addRoundedRect(slot, 4, 4);
        // The faint fill, 6% of the text colour, marks the slot while there is no picture to draw.
        QColor fill = option.palette.color(QPalette::WindowText);
        fill.setAlphaF(0.06);
        painter->fillPath(rounded, fill);
        // A picture that has not arrived gives a null image here. When it does arrive, imageLoaded
        // repaints the viewport and this line runs again.
        const QImage thumbnail = images().image(index.data(ChannelBrowserModel::ThumbnailURLRole).toUrl());
        if (!thumbnail.isNull()) {
            // Fills the slot; the overflow is cut off by the rounded clip.
            const QSize filled = thumbnail.size().scaled(slot.size(), Qt::KeepAspectRatioByExpanding);
            // Centred on the slot, so the overflow is shared by both sides: a 480x360 picture
            // scales to 96x72 and loses about 9 pixels at the top and at the bottom.
            const QRect target(slot.center().x() - filled.width() / 2, slot.center().y() - filled.height() / 2,
                               filled.width(), filled.height());
            // The inner save keeps the clip to the picture; without its restore the texts below
            // would be clipped to the slot and vanish.
            painter->save();
            painter->setClipPath(rounded);
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, thumbnail);
            painter->restore();
        }

        // Title (two lines at most) and the date under it, centred as a block beside the picture.
        const int textLeft = slot.right() + 12;
        // What remains between the picture and the trailing mark. In a row 700 wide: 699 - 64 -
        // 115 - 8 = 512.
        const int textWidth = option.rect.right() - BrowserRows::kTrailingWidth - textLeft - 8;
        const QFontMetrics metrics(option.font);
        QFont caption = option.font;
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        const QFontMetrics captionMetrics(caption);
        const QString title = index.data().toString();
        // Measured on one line: a title wider than the column gets two lines of height, and a
        // shorter one gets one line, so the block stays centred in both cases.
        const bool twoLines = metrics.horizontalAdvance(title) > textWidth;
        const int titleHeight = metrics.lineSpacing() * (twoLines ? 2 : 1);
        // With a line spacing of 16 and a caption height of 13, a two-line title makes a block of
        // 32 + 3 + 13 = 48, which starts 24 above the row's centre.
        const int blockTop = option.rect.center().y() - (titleHeight + 3 + captionMetrics.height()) / 2;
        const QRect titleRect(textLeft, blockTop, textWidth, titleHeight);
        painter->setPen(option.palette.color(QPalette::Text));
        // Word wrapping leaves unused space at the end of the first line, so the text is cut four
        // average characters short of two full widths. For a width of 512 and characters of 7 that
        // is 1024 - 28 = 996.
        painter->drawText(titleRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                          metrics.elidedText(title, Qt::ElideRight, textWidth * 2 - metrics.averageCharWidth() * 4));
        painter->setFont(caption);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(QRect(textLeft, titleRect.bottom() + 3, textWidth, captionMetrics.height()), Qt::AlignLeft,
                          index.data(ChannelBrowserModel::DateTextRole).toString());

        // Restored first, so the mark is painted without the caption font, the grey pen and the
        // render hint set above.
        painter->restore();
        paintRowMark(*painter, option, index);
    }
};

} // namespace

ChannelBrowserView::ChannelBrowserView(AppController& controller, ChangeCoalescer& changes, QUuid subscriptionID,
                                       QWidget* parent)
    : QDialog(parent), m_controller(controller), m_model(new ChannelBrowserModel(controller, subscriptionID, this)),
      m_search(new QLineEdit(this)), m_stack(new QStackedWidget(this)), m_loading(BrowserRows::makeLoadingPage(this)),
      m_error(
          makePlaceholder(QStringLiteral("exclamationmark.triangle"), tr("Could Not Load Videos"), QString(), this)),
      m_listPage(new QWidget(this)), m_list(new QListView(this)), m_loadMore(new QPushButton(this)),
      m_noResults(makePlaceholder(QStringLiteral("magnifyingglass"), QString(),
                                  tr("Check the spelling or try a new search."), this)),
      m_noResultsTitle(m_noResults->findChild<QLabel*>(QStringLiteral("placeholderTitle")))
{
    const ChannelSubscription* subscription = controller.context().object<ChannelSubscription>(subscriptionID);
    setWindowTitle(subscription ? subscription->channelName() : QString());
    setMinimumSize(700, 600);
    // Must be set before the refresh() that ends this constructor, which writes the error text
    // through it.
    m_errorText = BrowserRows::placeholderDescription(*m_error);

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_search->setPlaceholderText(tr("Search videos"));
    m_search->setClearButtonEnabled(true);
    bar->addWidget(m_search, 1);
    auto* formats = new QButtonGroup(this);
    for (ImportFormat format : allCases<ImportFormat>()) {
        auto* button = new QToolButton(this);
        button->setText(displayName(format));
        button->setCheckable(true);
        // The button's ID is the format's enum value. The lookups by button() and the cast in the
        // idClicked handler both rely on this.
        formats->addButton(button, int(format));
        m_formats.push_back(button);
        bar->addWidget(button);
    }
    formats->setExclusive(true);
    formats->button(int(controller.importFormat()))->setChecked(true);
    // The same format the import bar edits: a change here holds for every later import.
    connect(formats, &QButtonGroup::idClicked, this,
            [this](int id) { m_controller.setImportFormat(ImportFormat(id)); });
    // Follows changes of the format made elsewhere. setChecked() does not emit idClicked, so this
    // cannot loop back into setImportFormat().
    connect(&controller, &AppController::importFormatChanged, this,
            [this, formats] { formats->button(int(m_controller.importFormat()))->setChecked(true); });
    auto* done = new QDialogButtonBox(this);
    QPushButton* doneButton = done->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(done);
    layout->addLayout(bar);

    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_list->setModel(m_model);
    auto* images = new RemoteImageLoader(controller.services().network, controller.storage().rootDirectory(), this);
    // The view does not take ownership of its delegate, so the list is passed as its parent to
    // have it deleted.
    m_list->setItemDelegate(new UploadRowDelegate(
        *images, [this](int row) { addRow(row); }, m_list));
    connect(images, &RemoteImageLoader::imageLoaded, m_list->viewport(), qOverload<>(&QWidget::update));
    // Holds because the delegate gives each row the same height, kRowHeight; rows of differing
    // heights would be laid out wrongly.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    listLayout->addWidget(m_list, 1);
    listLayout->addWidget(m_loadMore);

    // Each page must be in the stack before refresh() runs, since setCurrentWidget() accepts only
    // widgets the stack already holds.
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_error);
    m_stack->addWidget(m_listPage);
    m_stack->addWidget(m_noResults);
    layout->addWidget(m_stack, 1);

    connect(m_search, &QLineEdit::textChanged, m_model, &ChannelBrowserModel::setSearchText);
    connect(m_loadMore, &QPushButton::clicked, m_model, &ChannelBrowserModel::loadMoreUploads);
    connect(m_model, &ChannelBrowserModel::stateChanged, this, &ChannelBrowserView::refresh);
    connect(&changes, &ChangeCoalescer::changed, m_model, &ChannelBrowserModel::refreshMarks);
    refresh();
}

void ChannelBrowserView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Loads once per sheet: hiding and showing it again does not repeat the request, even if the
    // first one failed or found nothing.
    if (!m_started && m_model->uploads().isEmpty()) {
        m_started = true;
        m_model->loadUploads();
    }
}

void ChannelBrowserView::addRow(int row)
{
    // The row number comes from the view, so this must be the same filtered order the model shows;
    // it is, as the model refilters whenever its uploads or search text change. The local list
    // also keeps the upload alive while queueUpload() emits its signals.
    const QList<YouTubeUpload> shown = m_model->filteredUploads();
    if (row >= 0 && row < shown.size()) {
        m_model->queueUpload(shown[row]);
    }
}

QString ChannelBrowserView::content() const
{
    return BrowserRows::shownPage(*m_stack, m_loading, m_error, m_listPage, QStringLiteral("noResults"));
}

QString ChannelBrowserView::errorText() const
{
    return m_errorText ? m_errorText->text() : QString();
}

void ChannelBrowserView::refresh()
{
    // The loading and error pages show only while there are no uploads. A failure of a further
    // page therefore leaves the list in view.
    const bool empty = m_model->uploads().isEmpty();
    if (m_model->isLoading() && empty) {
        m_stack->setCurrentWidget(m_loading);
    } else if (m_model->error() && empty) {
        if (m_errorText) {
            m_errorText->setText(*m_model->error());
        }
        // The order of the tests matters: an empty list without search text stays on the list
        // page, and only a search that matches nothing reaches the no-results page.
        m_stack->setCurrentWidget(m_error);
    } else if (m_model->rowCount() > 0 || m_model->searchText().isEmpty()) {
        m_stack->setCurrentWidget(m_listPage);
    } else {
        if (m_noResultsTitle) {
            m_noResultsTitle->setText(tr("No Results for “%1”").arg(m_model->searchText()));
        }
        m_stack->setCurrentWidget(m_noResults);
    }
    // Hidden during a search, as the button loads the next range of the whole listing and not
    // further matches.
    m_loadMore->setVisible(m_model->canLoadMore() && m_model->searchText().isEmpty());
    m_loadMore->setEnabled(!m_model->isLoadingMore());
    m_loadMore->setText(m_model->isLoadingMore() ? tr("Loading…")
                                                 : tr("Load %1 More").arg(ChannelBrowserModel::kPageSize));
}

} // namespace Wavelore
