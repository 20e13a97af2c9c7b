#include "Wavelore/Views/MainWindow/MainWindow.h"

#include "Platform/Paths.h"
#include "Platform/Async/Detached.h"
#include "Platform/Ports/FileDialogs.h"
#include "Platform/Ports/WindowRegistry.h"
#include "Platform/TintedSymbol.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Views/EpisodePane/EpisodeDetailView.h"
#include "Wavelore/Views/Editors/EpisodeEditorView.h"
#include "Wavelore/Views/Editors/FeedEditorView.h"
#include "Wavelore/Views/Browsers/ChannelBrowserView.h"
#include "Wavelore/Views/Browsers/RSSBrowserView.h"
#include "Wavelore/Views/MainWindow/FeedDetailView.h"
#include "Wavelore/Views/Shared/ChangeCoalescer.h"
#include "Wavelore/Views/Sidebar/Sidebar.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSplitter>
#include <QTimer>

namespace Wavelore {

namespace {

// Failures told together (one paragraph each): the first few are read in the message and all of
// them in its details, so a drop of many files that cannot be imported never makes a message
// taller than the screen, its button out of reach.
constexpr qsizetype kParagraphsShown = 5;

void setErrorText(QMessageBox& box, const QString& error)
{
    const QString separator = QStringLiteral("\n\n");
    const QStringList paragraphs = error.split(separator);
    if (paragraphs.size() <= kParagraphsShown) {
        box.setText(error);
        if (!box.detailedText().isEmpty()) {
            box.setDetailedText(QString());
        }
        return;
    }
    const qsizetype more = paragraphs.size() - kParagraphsShown;
    box.setText(paragraphs.first(kParagraphsShown).join(separator) + separator +
                MainWindow::tr("…and %n more.", nullptr, int(more)));
    box.setDetailedText(error);
}

// The three columns: at least 400 high, and higher where what the columns hold needs it (the
// episode pane's player keeps its controls whole), so the window is never made smaller than that.
class ColumnSplit final : public QSplitter {
public:
    using QSplitter::QSplitter;

    QSize minimumSizeHint() const override { return QSplitter::minimumSizeHint().expandedTo(QSize(0, 400)); }
};

// The hint over the whole window while a drag it takes hovers over it. It lets every pointer
// and drag event through to the window beneath.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAcceptDrops(false);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor accent = palette().color(QPalette::Highlight);
        QColor fill = accent;
        fill.setAlphaF(0.1);
        painter.fillRect(rect(), fill);
        QPen pen(accent, 3, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({10.0 / 3, 5.0 / 3});
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(11.5, 11.5, -11.5, -11.5), 15, 15);
        QFont font = painter.font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 2.2);
        painter.setFont(font);
        painter.setPen(accent);
        // The symbol and the words centred as one label.
        const QString text = tr("Drop to import");
        const QFontMetrics metrics(font);
        const int side = metrics.height();
        const int gap = side / 3;
        const int width = side + gap + metrics.horizontalAdvance(text);
        const QPoint origin(rect().center().x() - width / 2, rect().center().y() - side / 2);
        painter.drawPixmap(QRect(origin, QSize(side, side)),
                           Platform::tintedSymbol(QStringLiteral("square.and.arrow.down"), QSize(side, side), accent,
                                                  devicePixelRatioF()));
        painter.drawText(QRect(origin + QPoint(side + gap, 0), QSize(width - side - gap, side)),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    }
};

} // namespace

MainWindow::MainWindow(AppController& controller, LibraryOperations operations, ConfirmPrompt confirm,
                       QWidget* parent)
    : QMainWindow(parent)
    , m_controller(controller)
    , m_changes(new ChangeCoalescer(controller.context(), controller.downloads(), this))
    , m_sidebar(new Sidebar(controller, *m_changes, confirm, operations, this))
    , m_detail(new FeedDetailView(controller, *m_changes, confirm, operations, this))
{
    setWindowTitle(tr("Wavelore"));
    setObjectName(QStringLiteral("main"));
    auto* split = new ColumnSplit(this);
    split->setChildrenCollapsible(false);
    m_sidebar->setMinimumWidth(200);
    // The feed column's least width is its own (at least 520, and what its toolbar needs).
    // The selected episode's column; its least width is its own (at least 300, and what its
    // player's controls need).
    m_episodePane = new EpisodeDetailView(controller, *m_changes, operations.episodePane, confirm, this);
    QWidget* episodePane = m_episodePane;
    split->addWidget(m_sidebar);
    split->addWidget(m_detail);
    split->addWidget(episodePane);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 0);
    split->setSizes({230, 620, 430});
    setCentralWidget(split);
    setAcceptDrops(true);
    m_overlay = new DropOverlay(this);

    connect(m_changes, &ChangeCoalescer::changed, this, &MainWindow::feedsMayHaveChanged);
    // The sidebar reads its counts as it draws, the header and the list when told: told first,
    // they agree in every frame.
    m_changes->reportBeforeDrawing(*this);
    connect(&controller, &AppController::selectedFeedIDChanged, this, &MainWindow::refresh);
    connect(&controller, &AppController::showingFileImporterChanged, this, [this] {
        // Opened on the next turn, so the button that asked has finished its click.
        if (m_controller.showingFileImporter()) {
            QTimer::singleShot(0, this, &MainWindow::openFileImporter);
        }
    });
    connect(&controller, &AppController::onlineErrorChanged, this,
            [this] { QTimer::singleShot(0, this, &MainWindow::showOnlineError); });
    connect(&controller, &AppController::importErrorChanged, this,
            [this] { QTimer::singleShot(0, this, &MainWindow::showImportError); });
    connect(&controller, &AppController::serverErrorChanged, this,
            [this] { QTimer::singleShot(0, this, &MainWindow::showServerError); });
    connect(&controller, &AppController::actionFailureChanged, this,
            [this] { QTimer::singleShot(0, this, &MainWindow::showActionFailure); });
    // The server starts before any window, and onboarding imports before the main window
    // opens: a failure then waits for the first main window.
    QTimer::singleShot(0, this, [this] {
        showServerError();
        showImportError();
    });
    for (auto signal : {&AppController::viewingChannelChanged, &AppController::showingDownloadsChanged}) {
        connect(&controller, signal, this, &MainWindow::dismissUnbuiltSheets);
    }
    // Editor sheets ------------------------------------------------------------------------
    connect(&controller, &AppController::showingNewFeedChanged, this, [this] {
        if (m_controller.showingNewFeed()) {
            openNewFeedEditor(this, m_controller);
        }
    });
    connect(&controller, &AppController::editingFeedChanged, this, [this] {
        if (const PodcastFeed* feed = m_controller.editingFeed(); feed && !openFeedEditor(this, m_controller, feed->id())) {
            m_controller.setEditingFeed(nullptr);
        }
    });
    connect(&controller, &AppController::editingEpisodeChanged, this, [this] {
        if (const Episode* episode = m_controller.editingEpisode();
            episode && !openEpisodeEditor(this, m_controller, episode->id())) {
            m_controller.setEditingEpisode(nullptr);
        }
    });
    for (const PodcastFeed* feed : controller.feedsInDisplayOrder()) {
        m_feedIDs.append(feed->id());
    }
    refresh();
    answerEarlierRequests();
}

void MainWindow::answerEarlierRequests()
{
    // Onboarding's start actions ask for the new-feed sheet or the file chooser before this
    // window exists; they are answered once it is up, which also clears the request, so later
    // asks change it again.
    QTimer::singleShot(0, this, [this] {
        if (m_controller.showingNewFeed()) {
            openNewFeedEditor(this, m_controller);
        }
        if (m_controller.showingFileImporter()) {
            openFileImporter();
        }
    });
}

MainWindow::~MainWindow() = default;

void MainWindow::refresh()
{
    const std::vector<PodcastFeed*> feeds = m_controller.feedsInDisplayOrder();
    m_detail->show(feeds, m_controller.selectedFeed(feeds));
}

void MainWindow::feedsMayHaveChanged()
{
    const std::vector<PodcastFeed*> feeds = m_controller.feedsInDisplayOrder();
    // Compared by id, not by count: a feed deleted and another added in the same turn keep the
    // count but must still move a selection or destination off the gone feed.
    QList<QUuid> ids;
    for (const PodcastFeed* feed : feeds) {
        ids.append(feed->id());
    }
    if (ids != m_feedIDs) {
        m_feedIDs = ids;
        m_controller.validateSelection(feeds);
        // A deleted feed must not stay the selection or the import destination: the window
        // shows another feed then, and an import must land where the user is looking.
        auto isListed = [&feeds](const std::optional<QUuid>& id) {
            return id && std::any_of(feeds.begin(), feeds.end(), [&](PodcastFeed* f) { return f->id() == *id; });
        };
        if (m_controller.selectedFeedID() && !isListed(m_controller.selectedFeedID())) {
            m_controller.setSelectedFeedID(feeds.empty() ? std::nullopt : std::optional<QUuid>(feeds.front()->id()));
        }
        if (m_controller.targetFeedID() && !isListed(m_controller.targetFeedID())) {
            m_controller.setTargetFeedID(std::nullopt);
        }
    }
    refresh();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    m_controller.validateSelection(m_controller.feedsInDisplayOrder());
    m_controller.startUp();
    refresh();
}

QList<QUrl> MainWindow::acceptedDropURLs(const QList<QUrl>& urls)
{
    QList<QUrl> accepted;
    for (const QUrl& url : urls) {
        const QString scheme = url.scheme().toLower();
        if (url.isLocalFile() || ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                                  !url.host().isEmpty())) {
            accepted.append(url);
        }
    }
    return accepted;
}

bool MainWindow::dropURLs(const QList<QUrl>& urls)
{
    const QList<QUrl> accepted = acceptedDropURLs(urls);
    if (accepted.isEmpty()) {
        return false;
    }
    m_controller.handleDrop(accepted, m_controller.feedsInDisplayOrder());
    return true;
}

bool MainWindow::showsDropOverlay() const { return m_overlay->isVisible(); }

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Only a copy: a move would let the file manager delete the dropped originals.
    if (event->mimeData()->hasUrls() && !acceptedDropURLs(event->mimeData()->urls()).isEmpty() &&
        (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        m_overlay->setGeometry(rect());
        m_overlay->raise();
        m_overlay->show();
        return;
    }
    event->ignore();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_overlay->hide();
    QMainWindow::dragLeaveEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    m_overlay->hide();
    if (!(event->possibleActions() & Qt::CopyAction) || !dropURLs(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainWindow::openFileImporter()
{
    if (!m_controller.showingFileImporter()) {
        return;
    }
    // The destination is fixed before the chooser opens, so a change meanwhile does not
    // redirect the files.
    PodcastFeed* target = m_controller.importTargetFeed(m_controller.feedsInDisplayOrder());
    const std::optional<QUuid> targetID = target ? std::optional<QUuid>(target->id()) : std::nullopt;
    Platform::FileDialogRequest request;
    request.title = tr("Import Media Files");
    request.directory = Platform::userFolder(QStandardPaths::MusicLocation);
    request.nameFilters = {tr("Audio and video (*.mp3 *.m4a *.aac *.wav *.flac *.ogg *.opus *.mp4 *.m4v *.mov "
                              "*.mkv *.webm *.avi)")};
    const QStringList files = m_controller.services().fileDialogs.openFiles(request);
    m_controller.setShowingFileImporter(false);
    if (files.isEmpty()) {
        return;
    }
    QPointer<AppController> controller(&m_controller);
    Platform::startDetached(
        [controller, files, targetID]() -> QCoro::Task<> {
            if (controller) {
                co_await controller->runImportLocalFiles(files, targetID);
            }
        },
        QStringLiteral("local import"), files.join(QStringLiteral(", ")));
}

void MainWindow::showOnlineError()
{
    showErrorOnce(QStringLiteral("onlineError"), tr("Couldn't update online feed"), m_controller.onlineError(),
                  [this] { m_controller.setOnlineError(std::nullopt); });
}

void MainWindow::showImportError()
{
    showErrorOnce(QStringLiteral("importError"), tr("Couldn't import"), m_controller.importError(),
                  [this] { m_controller.setImportError(std::nullopt); });
}

void MainWindow::showServerError()
{
    showErrorOnce(QStringLiteral("serverError"), tr("Local podcast server not running"), m_controller.serverError(),
                  [this] { m_controller.setServerError(std::nullopt); });
}

void MainWindow::showActionFailure()
{
    const std::optional<AppController::ActionFailure>& failure = m_controller.actionFailure();
    if (!failure) {
        return;
    }
    showErrorOnce(QStringLiteral("actionError"), failure->title, failure->text,
                  [this] { m_controller.setActionFailure(std::nullopt); });
}

void MainWindow::showErrorOnce(const QString& name, const QString& title, const std::optional<QString>& error,
                               std::function<void()> clear)
{
    if (!error) {
        return;
    }
    // A later failure while the message is up is added to it, not lost when it is closed.
    if (auto* shown = findChild<QMessageBox*>(name)) {
        setErrorText(*shown, *error);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::Ok, this);
    box->setObjectName(name);
    box->setTextFormat(Qt::PlainText);
    setErrorText(*box, *error);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QDialog::finished, this, std::move(clear));
    box->open();
}

void MainWindow::dismissUnbuiltSheets()
{
    // The browsers come with their own sheets; a request for a browser there is none for is
    // cleared instead of leaving the state stuck on. A local-file subscription has nothing to
    // browse, so it never opens a sheet.
    if (m_controller.viewingChannel() && !presentSubscriptionBrowser()) {
        m_controller.setViewingChannel(nullptr);
    }
    // The downloads window opens through the registry and clears the flag when it closes.
    if (m_controller.showingDownloads()) {
        m_controller.services().windows.openWindow(QStringLiteral("downloads"));
    }
}

// Subscription browsers ----------------------------------------------------------------------

bool MainWindow::presentSubscriptionBrowser()
{
    const ChannelSubscription* subscription = m_controller.viewingChannel();
    if (!subscription) {
        return false;
    }
    if (m_browser && m_browserSubscriptionID == subscription->id()) {
        return true;
    }
    if (m_browser) {
        // Forgotten before it closes: its closing must not clear the request the new sheet shows.
        QDialog* replaced = m_browser;
        m_browser = nullptr;
        replaced->close();
    }
    QDialog* browser = nullptr;
    switch (subscription->sourceKind()) {
    case SourceKind::youtube:
        browser = new ChannelBrowserView(m_controller, *m_changes, subscription->id(), this);
        break;
    case SourceKind::rss:
        browser = new RSSBrowserView(m_controller, *m_changes, subscription->id(), this);
        break;
    case SourceKind::localFile:
        return false;
    }
    browser->setAttribute(Qt::WA_DeleteOnClose);
    m_browser = browser;
    m_browserSubscriptionID = subscription->id();
    connect(browser, &QDialog::finished, this, [this, browser] {
        // Closing the sheet clears the request, unless another sheet took its place.
        if (m_browser == browser) {
            m_browser = nullptr;
            m_controller.setViewingChannel(nullptr);
        }
    });
    browser->open();
    return true;
}

} // namespace Wavelore
