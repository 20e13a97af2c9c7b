/*
 * Shows the downloads model as a dialog: a list or a placeholder, with buttons above to clear
 * finished work, pause or resume the queue, and close. DownloadRowDelegate wraps, measures and
 * paints the rows; sizeHint() and paint() take their lines from the same linesOf(), so the height
 * reserved fits what is drawn. The model's contentChanged and the coordinator's pause signal both
 * lead to refresh(), which sets the page and the buttons from current state. Menu and keyboard
 * commands go to the model by row number, and the controller is told when the dialog finishes or
 * is destroyed.
 */
#include "Wavelore/Views/Downloads/DownloadsWindow.h"

#include "Platform/Symbols.h"
#include "Platform/TintedSymbol.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Views/Downloads/DownloadsModel.h"
#include "Wavelore/Views/Shared/CurrentRowKeeper.h"
#include "Wavelore/Views/Shared/GreyedRetry.h"
#include "Wavelore/Views/Shared/Placeholder.h"
#include "Wavelore/Views/Shared/RowDelegate.h"
#include "Wavelore/Views/Shared/SpinnerTicker.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace Wavelore {

namespace {
using Kind = DownloadsModel::Kind;
// Side of the square for the status symbol and the gap beside it. textWidth() and paint() both
// count with them, so a change here moves the wrapping and the drawing together.
constexpr int kIconSlot = 18;
constexpr int kSpacing = 10;

// One row: a status symbol (or a spinner while busy), the title, the status line, and below
// them a progress bar or the failure in red. Titles, status lines and failures wrap over two
// lines each before they are cut; the tooltip holds every text whole. Every text is drawn as
// plain text.
class DownloadRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The lines of a row, each part wrapped to the width the row gives its texts.
    struct Lines {
        QStringList title;
        // Stays empty for the resolving row, which has a title only.
        QStringList subtitle;
        // Filled only for a row with a failure message and no progress bar, as the two share the
        // same place.
        QStringList failure;
    };
    // Applies to each part on its own, so a failed job takes up to six lines.
    static constexpr int kMaxLines = 2;

    static QFont smallFont(const QFont& font)
    {
        // Scales the list's own font, so the small text follows it: 10 points give 9.
        QFont small = font;
        small.setPointSizeF(font.pointSizeF() * 0.9);
        return small;
    }
    // The room left for texts beside the status symbol, in the list's viewport.
    static int textWidth(const QStyleOptionViewItem& option)
    {
        // Taken from the viewport and not from option.rect, so that measuring and painting wrap at
        // the same width. Wrapping at different widths could give paint() more lines than
        // sizeHint() made room for.
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        const int viewWidth = view ? view->viewport()->width() : option.widget ? option.widget->width() : 600;
        // The 16 are the side margins of 8 that paint() takes off. A viewport of 640 leaves 640 -
        // 16 - 18 - 10 = 596 for the texts; the floor of 60 keeps a very narrow or unsized list
        // from wrapping to nothing.
        return qMax(60, viewWidth - 16 - kIconSlot - kSpacing);
    }
    static Lines linesOf(const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        const int width = textWidth(option);
        const QFont small = smallFont(option.font);
        Lines lines;
        lines.title = RowDelegate::titleLines(index.data(Qt::DisplayRole).toString(), option.font, width, kMaxLines);
        if (Kind(index.data(DownloadsModel::KindRole).toInt()) == Kind::resolving) {
            return lines;
        }
        lines.subtitle =
            RowDelegate::titleLines(index.data(DownloadsModel::SubtitleRole).toString(), small, width, kMaxLines);
        const QString failure = index.data(DownloadsModel::FailureRole).toString();
        if (!failure.isEmpty() && !index.data(DownloadsModel::ProgressRole).isValid()) {
            lines.failure = RowDelegate::titleLines(failure, small, width, kMaxLines);
        }
        return lines;
    }
    // Done in green, failed in red; other marks in the text's colour.
    static QColor statusColor(const QString& symbol)
    {
        if (symbol == QLatin1String("checkmark.circle.fill")) {
            return QColor(0x2e, 0xc2, 0x7e);
        }
        if (symbol == QLatin1String("exclamationmark.circle.fill")) {
            return QColor(0xe0, 0x1b, 0x24);
        }
        // An invalid colour tells paint() to draw the plain symbol icon.
        return {};
    }

    // The lines the last paint drew for the row.
    QStringList drawn(int row) const { return m_drawn.value(row); }

    // Must add up the same parts as paint(): whatever is drawn there needs its height here. The
    // height depends on the viewport's width through the wrapping.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int line = option.fontMetrics.height();
        if (Kind(index.data(DownloadsModel::KindRole).toInt()) == Kind::header) {
            return {200, line + 14};
        }
        const Lines lines = linesOf(option, index);
        const int small = QFontMetrics(smallFont(option.font)).height();
        const bool bar = index.data(DownloadsModel::ProgressRole).isValid();
        // The 12 are the margins of 6 above and below. With lines of 16 and small lines of 14, a
        // job with one title line, one status line and a bar needs 12 + 16 + 14 + 18 = 60.
        const int height = 12 + line * int(lines.title.size()) + small * int(lines.subtitle.size() + lines.failure.size()) +
                           (bar ? line + 2 : 0) + (lines.failure.isEmpty() ? 0 : 2);
        // A lone title line of 16 gives 28, less than the symbol with its margins, so the row is
        // raised to 30.
        return {200, qMax(height, kIconSlot + 12)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // The style then draws just the background, selection and focus; the texts are drawn below
        // by hand. Left in, the title would be painted twice.
        base.text.clear();
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, option.widget);

        painter->save();
        const QRect area = option.rect.adjusted(8, 6, -8, -6);
        const int line = option.fontMetrics.height();
        const Kind kind = Kind(index.data(DownloadsModel::KindRole).toInt());
        QFont font = option.font;
        if (kind == Kind::header) {
            font.setBold(true);
            painter->setFont(font);
            painter->setPen(option.palette.color(QPalette::Text));
            const QString header = index.data(Qt::DisplayRole).toString();
            painter->drawText(area, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, header);
            // Recorded here as well, because the header returns before the common recording at the
            // end.
            m_drawn.insert(index.row(), {header});
            // This early return needs its own restore to match the save above.
            painter->restore();
            return;
        }
        const QRect iconRect(area.left(), area.top() + (area.height() - kIconSlot) / 2, kIconSlot, kIconSlot);
        if (index.data(DownloadsModel::BusyRole).toBool()) {
            SpinnerTicker::paintSpinner(*painter, iconRect.adjusted(2, 2, -2, -2),
                                        option.palette.color(QPalette::PlaceholderText));
        } else {
            const QString symbol = index.data(DownloadsModel::SymbolRole).toString();
            const QColor color = statusColor(symbol);
            // Tinted symbols are rendered at the device's pixel ratio, which keeps them sharp on
            // scaled screens.
            if (color.isValid()) {
                painter->drawPixmap(iconRect, Platform::tintedSymbol(symbol, iconRect.size(), color,
                                                                     painter->device()->devicePixelRatioF()));
            } else {
                Platform::symbolIcon(symbol).paint(painter, iconRect);
            }
        }
        const Lines lines = linesOf(option, index);
        QStringList drawn;
        const int left = iconRect.right() + kSpacing;
        // For a row as wide as a viewport of 640, area.right() is 631 and left is 35, so width is
        // 596, the same as textWidth() gives. The two have to stay equal, or lines wrapped for one
        // width are drawn into another.
        const int width = area.right() - left;
        int top = area.top();
        // Draws with the painter's current font and pen, so both must be set before each call. It
        // moves top down past each line, which places the next part, and notes each text for
        // drawn().
        const auto drawLines = [&](const QStringList& texts, int height) {
            for (const QString& text : texts) {
                painter->drawText(QRect(left, top, width, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                  text);
                drawn.append(text);
                top += height;
            }
        };
        painter->setPen(option.palette.color(QPalette::Text));
        drawLines(lines.title, line);
        const QFont small = smallFont(option.font);
        const int smallLine = QFontMetrics(small).height();
        painter->setFont(small);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        drawLines(lines.subtitle, smallLine);
        const QVariant progress = index.data(DownloadsModel::ProgressRole);
        if (progress.isValid()) {
            QStyleOptionProgressBar bar;
            // With a line of 16 the bar starts 6 below the status line and is 8 high, ending at 14
            // of the 18 that sizeHint() adds for it.
            bar.rect = QRect(left, top + 2 + line / 4, width, line / 2);
            bar.minimum = 0;
            bar.maximum = 1000;
            // The bar counts in thousandths, as it takes whole numbers: 0.5 becomes 500, and a
            // value above 1 is held at 1000.
            bar.progress = int(std::clamp(progress.toDouble(), 0.0, 1.0) * 1000);
            bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
            bar.palette = option.palette;
            style->drawControl(QStyle::CE_ProgressBarGroove, &bar, painter, option.widget);
            style->drawControl(QStyle::CE_ProgressBarContents, &bar, painter, option.widget);
        } else if (!lines.failure.isEmpty()) {
            // The gap of 2 that sizeHint() adds for a failure.
            top += 2;
            painter->setPen(QColor(0xe0, 0x1b, 0x24));
            drawLines(lines.failure, smallLine);
        }
        m_drawn.insert(index.row(), drawn);
        painter->restore();
    }

private:
    // Mutable because paint() is const. Keyed by row number, it tells what was last painted at
    // that place, whichever item stood there.
    mutable QHash<int, QStringList> m_drawn;
};
} // namespace

DownloadsWindow::DownloadsWindow(AppController& controller, EpisodeProcessor* processor, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_model(new DownloadsModel(controller, processor, this))
    , m_stack(new QStackedWidget(this))
    , m_list(new QListView(this))
    , m_clearFinished(new QPushButton(tr("Clear Finished"), this))
    , m_pause(new QPushButton(this))
    , m_done(new QPushButton(tr("Done"), this))
{
    setWindowTitle(tr("Downloads & Processing"));
    setMinimumSize(600, 500);
    resize(640, 560);
    auto* layout = new QVBoxLayout(this);
    auto* toolbar = new QHBoxLayout;
    toolbar->addStretch();
    toolbar->addWidget(m_clearFinished);
    toolbar->addWidget(m_pause);
    toolbar->addWidget(m_done);
    // Return closes the dialog unless another button has the focus.
    m_done->setDefault(true);
    layout->addLayout(toolbar);
    layout->addWidget(m_stack, 1);

    // Added first, so the placeholder is page 0 and the list page 1; refresh() and
    // showsPlaceholder() count on these numbers.
    m_stack->addWidget(makePlaceholder(QStringLiteral("tray"), tr("No Downloads or Processing"),
                                       tr("Downloads and processing will appear here."), m_stack));
    m_list->setModel(m_model);
    // The list does not take ownership of a delegate set on it, so the parent is what frees it.
    m_delegate = new DownloadRowDelegate(m_list);
    m_list->setItemDelegate(m_delegate);
    // Rows wrap their texts to the list's width, so their heights follow it.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_stack->addWidget(m_list);
    // Retrying a row, or any job that comes or goes, rebuilds the rows: the keyboard goes on from
    // the row the person was on.
    new CurrentRowKeeper(*m_list, DownloadsModel::IdRole, DownloadsModel::SameWorkRole);

    m_spinner = new SpinnerTicker(*m_list, DownloadsModel::BusyRole);
    // Sent after the model has updated its rows, so refresh() sees the new state.
    connect(m_model, &DownloadsModel::contentChanged, this, &DownloadsWindow::refresh);
    // Pausing need not change any row, so the button's state has its own signal.
    connect(&controller.downloads(), &DownloadCoordinator::downloadsPausedChanged, this, &DownloadsWindow::refresh);
    connect(m_clearFinished, &QPushButton::clicked, this, [this] { m_model->clearFinishedWork(); });
    connect(m_pause, &QPushButton::clicked, this, [this] {
        m_controller.downloads().setDownloadsPaused(!m_controller.downloads().areDownloadsPaused());
    });
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    // Done, Escape and the title bar's close button all end in finished. The controller is the
    // context object, so the call is dropped once the controller is gone, and the lambda captures
    // nothing of the window.
    connect(this, &QDialog::finished, &controller, [&controller] { controller.setShowingDownloads(false); });
    // Closed with the main window it shows over, it is gone too; asking for it again opens it.
    connect(this, &QObject::destroyed, &controller, [&controller] { controller.setShowingDownloads(false); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &DownloadsWindow::showMenu);
    // The model filled its rows in its constructor without a signal, so the first state has to be
    // fetched here.
    refresh();
}

bool DownloadsWindow::showsPlaceholder() const
{
    return m_stack->currentIndex() == 0;
}

// The cast holds because the constructor sets a DownloadRowDelegate. The list is empty for a row
// that has not been painted yet.
QStringList DownloadsWindow::linesAsDrawn(int row) const
{
    return static_cast<DownloadRowDelegate*>(m_delegate)->drawn(row);
}

bool DownloadsWindow::spinnerTurns() const
{
    return m_spinner->isTurning();
}

void DownloadsWindow::refresh()
{
    m_stack->setCurrentIndex(m_model->isEmpty() ? 0 : 1);
    m_clearFinished->setVisible(m_model->hasFinishedWork());
    const bool paused = m_controller.downloads().areDownloadsPaused();
    const QString symbol = paused ? QStringLiteral("play") : QStringLiteral("pause");
    m_pause->setText(paused ? tr("Resume") : tr("Pause"));
    m_pause->setIcon(Platform::symbolIcon(symbol));
    m_pause->setProperty("symbol", symbol);
    // Red while paused, so a stopped queue is noticed; the accent colour otherwise.
    QPalette palette = this->palette();
    // The palette is copied afresh from the dialog each time, so resuming loses the red without a
    // separate reset.
    if (paused) {
        palette.setColor(QPalette::ButtonText, QColor(0xe0, 0x1b, 0x24));
    }
    m_pause->setPalette(palette);
    m_pause->setProperty("tint", paused ? QStringLiteral("red") : QStringLiteral("accent"));
}

void DownloadsWindow::showMenu(const QPoint& position)
{
    // The position is in the viewport's coordinates, which is what indexAt() expects and why the
    // menu is placed through the viewport too.
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid() || Kind(index.data(DownloadsModel::KindRole).toInt()) != Kind::job) {
        return;
    }
    const QUuid jobID = index.data(DownloadsModel::IdRole).toUuid();
    if (jobID.isNull()) {
        // The row's job has just left the list and the row is not yet redrawn: nothing to offer.
        return;
    }
    // Found again by id when chosen: the row may have moved while the menu was open.
    const auto onJobRow = [this, jobID](void (DownloadsModel::*act)(int)) {
        return [this, jobID, act] {
            // When the job has gone in the meantime no row matches and nothing happens.
            for (int row = 0; row < m_model->rowCount(); ++row) {
                if (m_model->index(row).data(DownloadsModel::IdRole).toUuid() == jobID) {
                    (m_model->*act)(row);
                    return;
                }
            }
        };
    };
    QMenu menu;
    // A job that is neither retryable nor active, such as a completed one, gets just the entry
    // below.
    if (index.data(DownloadsModel::RetryableRole).toBool()) {
        menu.addAction(tr("Retry"), this, onJobRow(&DownloadsModel::retryJobAt));
    } else if (index.data(DownloadsModel::ActiveRole).toBool()) {
        // A retried job's new attempt may take the failed row's place: its Cancel never stands
        // where Retry stood, so a Retry made twice does not end the attempt the first one started.
        addGreyedRetry(menu);
    }
    menu.addAction(index.data(DownloadsModel::RemoveLabelRole).toString(), this,
                   onJobRow(&DownloadsModel::cancelJobAt));
    // Runs its own event loop, so the model can rebuild while the menu is open. That is why the
    // actions hold the job's id and the index is not used after this.
    menu.exec(m_list->viewport()->mapToGlobal(position));
}

void DownloadsWindow::keyPressEvent(QKeyEvent* event)
{
    // Acts only with the focus in the list. cancelJobAt() ignores headers, the resolving row and
    // activities, yet the key counts as handled on those too.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && m_list->hasFocus() &&
        m_list->currentIndex().isValid()) {
        m_model->cancelJobAt(m_list->currentIndex().row());
        return;
    }
    // Other keys must reach QDialog, which handles Escape and Return.
    QDialog::keyPressEvent(event);
}

// The caller shows the window and must not keep the plain pointer past closing, since closing
// deletes it. With a parent it blocks that window while open; without one it blocks nothing.
QWidget* makeDownloadsWindow(AppController& controller, EpisodeProcessor* processor, QWidget* parent)
{
    auto* window = new DownloadsWindow(controller, processor, parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) {
        window->setWindowModality(Qt::WindowModal);
    }
    return window;
}

} // namespace Wavelore
