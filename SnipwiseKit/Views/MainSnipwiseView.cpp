#include "SnipwiseKit/Views/MainSnipwiseView.h"

#include "BrindleKit/MediaPlayerView.h"
#include "Platform/Symbols.h"
#include "SnipwiseKit/Views/ActionBar.h"
#include "SnipwiseKit/Views/SegmentList.h"
#include "SnipwiseKit/Views/SnipwiseInspectorView.h"

#include <QAction>
#include <QFileInfo>
#include <QFrame>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace Snipwise {

namespace {
constexpr int kPlayerMinimumHeight = 150;
constexpr int kPlayerMaximumHeight = 250;
constexpr int kContentMinimumHeight = 500;
} // namespace

MainSnipwiseView::MainSnipwiseView(std::optional<QUrl> mediaURL, QString chapterText, std::optional<QString> videoInput,
                                   ExportCallback onExport, SnipwisePorts ports, QWidget* parent,
                                   std::unique_ptr<Brindle::PlatformPlayer> platformPlayer)
    : QMainWindow(parent), m_model(new AppModel(ports, std::move(platformPlayer), this))
{
    m_model->setMediaURL(mediaURL);
    m_model->setChapterText(chapterText);
    m_model->setInput(videoInput.value_or(QString()));
    m_model->setOnExport(std::move(onExport));

    m_columns = new QSplitter(Qt::Horizontal, this);
    m_columns->setChildrenCollapsible(false);
    m_rows = new QSplitter(Qt::Vertical, m_columns);
    m_rows->setChildrenCollapsible(false);

    auto* lower = new QWidget(m_rows);
    auto* lowerColumn = new QVBoxLayout(lower);
    lowerColumn->setContentsMargins(0, 0, 0, 0);
    lowerColumn->setSpacing(0);
    m_actionBar = new ActionBar(m_model, ports.clipboard, lower);
    lowerColumn->addWidget(m_actionBar);
    auto* divider = new QFrame(lower);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    lowerColumn->addWidget(divider);
    m_segmentList = new SegmentList(m_model, lower);
    lowerColumn->addWidget(m_segmentList, 1);
    m_rows->addWidget(lower);
    m_rows->setStretchFactor(0, 1);

    m_inspector = new SnipwiseInspectorView(m_model, m_columns);
    m_columns->addWidget(m_rows);
    m_columns->addWidget(m_inspector);
    m_columns->setStretchFactor(0, 1);
    m_columns->setStretchFactor(1, 0);
    m_columns->setMinimumHeight(kContentMinimumHeight);
    setCentralWidget(m_columns);

    auto* toolbar = addToolBar(QStringLiteral("Editor"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    m_categoriesAction =
        toolbar->addAction(Platform::symbolIcon(QStringLiteral("sidebar.right")), QStringLiteral("Categories"));
    m_categoriesAction->setProperty("symbol", QStringLiteral("sidebar.right"));
    m_categoriesAction->setCheckable(true);
    m_categoriesAction->setChecked(m_model->showInspector());
    connect(m_categoriesAction, &QAction::toggled, m_model, &AppModel::setShowInspector);
    connect(m_model, &AppModel::showInspectorChanged, this, [this] {
        m_categoriesAction->setChecked(m_model->showInspector());
        m_inspector->setVisible(m_model->showInspector());
    });

    connect(&m_model->player(), &Brindle::MediaPlayer::hasVideoChanged, this, [this] {
        if (m_model->player().hasVideo() && !m_sawVideo) {
            m_sawVideo = true;
            m_needsRoom = true;
        }
    });
    connect(m_model, &AppModel::mediaURLChanged, this, &MainSnipwiseView::updateTitle);
    connect(m_model, &AppModel::mediaURLChanged, this, &MainSnipwiseView::updatePlayer);
    connect(m_model, &AppModel::chaptersChanged, this, &MainSnipwiseView::updateTimeline);
    connect(m_model, &AppModel::segmentsChanged, this, &MainSnipwiseView::updateTimeline);
    updateTitle();
    updatePlayer();

    // The window opens at the size its columns ask for, the inspector at its ideal width (a window
    // sized by the toolkit alone would be held to two thirds of the screen). Its media loads after
    // it opens, and a video then asks the left column for more room: the window widens once rather
    // than squeeze the inspector. Everything else in the column asks for the same width whatever
    // it shows.
    resize(sizeHint());
}

MainSnipwiseView::MainSnipwiseView(const SnipwiseRequest& request, SnipwiseExportHandler handler, SnipwisePorts ports,
                                   QWidget* parent, std::unique_ptr<Brindle::PlatformPlayer> platformPlayer)
    : MainSnipwiseView(
          request.mediaURL, request.chapterText, request.videoInput,
          [request, handler = std::move(handler)](const QUrl& outputURL, const TimeRanges& ranges) {
              handler(request, outputURL, ranges);
          },
          ports, parent, std::move(platformPlayer))
{
}

MainSnipwiseView::~MainSnipwiseView()
{
    // The views go before the model they show.
    delete takeCentralWidget();
}

void MainSnipwiseView::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        m_givenWidth = width();
        m_needsRoom = true;
        m_model->loadInitialMedia();
    }
}

bool MainSnipwiseView::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::LayoutRequest && m_needsRoom) {
        makeRoomForTheContent();
    }
    return handled;
}

void MainSnipwiseView::makeRoomForTheContent()
{
    // Only while the window has the width it opened at, or that this gave it: a width the
    // person chose stands.
    if (!isVisible()) {
        return;
    }
    // What asked for room is in the columns' layout by now; whatever this finds, later changes stand.
    m_needsRoom = false;
    if (!m_givenWidth || width() != *m_givenWidth || !m_inspector->isVisible() || !screen()) {
        return;
    }
    const int ideal = SnipwiseInspectorView::kIdealWidth;
    const int handle = m_columns->handleWidth();
    const int left = m_rows->minimumSizeHint().width();
    const int lacking = left + handle + ideal - m_columns->width();
    if (lacking <= 0) {
        return;
    }
    // The window widens by what the columns lack, as far as the screen allows, and moves left
    // where its right edge would leave the screen.
    const QRect available = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    const int frameWidth = frame.width() - width();
    const int width = std::min(this->width() + lacking, available.width() - frameWidth);
    if (width <= this->width()) {
        return;
    }
    const int x = std::max(available.x(), std::min(frame.x(), available.x() + available.width() - width - frameWidth));
    const int grownColumns = m_columns->width() + width - this->width();
    m_givenWidth = width;
    move(x, frame.y());
    resize(width, height());
    const int inspector = std::max(m_inspector->minimumWidth(), std::min(ideal, grownColumns - handle - left));
    m_columns->setSizes({grownColumns - handle - inspector, inspector});
}

void MainSnipwiseView::updateTitle()
{
    const std::optional<QUrl>& url = m_model->mediaURL();
    setWindowTitle(url ? QFileInfo(url->toLocalFile()).fileName() : QStringLiteral("Snipwise"));
}

void MainSnipwiseView::updatePlayer()
{
    if (m_playerView || !m_model->mediaURL()) {
        return;
    }
    m_playerView =
        new Brindle::MediaPlayerView(&m_model->player(), m_model->chapterMarkers(), m_model->segmentRanges(), m_rows);
    m_playerView->setMinimumHeight(kPlayerMinimumHeight);
    m_playerView->setMaximumHeight(kPlayerMaximumHeight);
    m_rows->insertWidget(0, m_playerView);
    m_rows->setStretchFactor(0, 0);
    m_rows->setStretchFactor(1, 1);
}

void MainSnipwiseView::updateTimeline()
{
    if (m_playerView) {
        m_playerView->setMarkers(m_model->chapterMarkers());
        m_playerView->setRanges(m_model->segmentRanges());
    }
}

} // namespace Snipwise
