/*
 * Lays out the chapter editor, with the player above the chapter list, a note line below them and
 * the inspector beside them, and provides the chapter commands as actions. Edits go through the
 * store binding, whose change signal brings back fresh player markers and command states. Opening
 * a file runs as a detached coroutine that awaits the model, then loads the store or only updates
 * its duration. The view may be destroyed during an await or an open alert, so guarded pointers
 * are checked before its members are used again.
 */
#include "CuemarkKit/Views/MainChapterEditorView.h"

#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/Views/ChapterEditorPrompts.h"
#include "CuemarkKit/Views/ChapterListView.h"
#include "CuemarkKit/Views/ChapterModel.h"
#include "CuemarkKit/Views/CuemarkInspectorView.h"
#include "CuemarkKit/Views/EditorShortcuts.h"

#include "BrindleKit/MediaPlayerView.h"
#include "BrindleKit/PlayerMarker.h"
#include "Platform/Async/Detached.h"
#include "Platform/Ports/Clipboard.h"
#include "Platform/Symbols.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

namespace Cuemark {

MainChapterEditorView::MainChapterEditorView(ChapterStoreBinding* binding, double startTime, Ports ports,
                                             std::unique_ptr<Brindle::PlatformPlayer> platform, QWidget* parent)
    : QWidget(parent), m_binding(binding), m_startTime(startTime), m_ports(ports)
{
    // Created before the widgets, because the player view, the list and the inspector are all
    // built on the model or its player.
    m_model = new ChapterModel(ports.clipboard, std::move(platform), this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_columns = new QSplitter(Qt::Horizontal, this);
    row->addWidget(m_columns);

    auto* leading = new QWidget(m_columns);
    auto* stack = new QVBoxLayout(leading);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* panes = new QSplitter(Qt::Vertical, leading);
    // The first markers are taken from the store here; later ones arrive through storeChanged.
    m_playerView = new Brindle::MediaPlayerView(m_model->player(), markers(), {}, panes);
    m_playerView->setMinimumHeight(100);
    m_playerView->setMaximumHeight(230);
    m_list = new ChapterListView(binding, m_model, ports.fileDialogs, panes);
    panes->addWidget(m_playerView);
    panes->addWidget(m_list);
    // With stretch factors 0 and 1 the extra height goes to the list, while the player stays
    // between 100 and 230 pixels high.
    panes->setStretchFactor(0, 0);
    panes->setStretchFactor(1, 1);
    panes->setChildrenCollapsible(false);
    stack->addWidget(panes, 1);
    m_note = new QLabel(leading);
    m_note->setObjectName(QStringLiteral("noteLine"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setContentsMargins(8, 4, 8, 4);
    m_note->hide();
    stack->addWidget(m_note);

    m_inspector = new CuemarkInspectorView(binding, m_model, ports.fileDialogs, m_columns);
    m_inspector->setMinimumWidth(200);
    m_inspector->setMaximumWidth(300);
    m_columns->addWidget(leading);
    m_columns->addWidget(m_inspector);
    m_columns->setStretchFactor(0, 1);
    m_columns->setStretchFactor(1, 0);
    m_columns->setChildrenCollapsible(false);
    // 630 and 250 add up to the minimum width of 880, and 250 lies within the inspector's range of
    // 200 to 300.
    m_columns->setSizes({630, 250});
    // Applied once by hand, since the connection below acts only on later signals.
    m_inspector->setVisible(m_model->inspectorVisible());
    connect(m_model, &ChapterModel::inspectorVisibleChanged, m_inspector, &QWidget::setVisible);

    setMinimumSize(880, 600);

    m_addChapter = Platform::symbolAction(QStringLiteral("Add Chapter"), QStringLiteral("bookmark"), this);
    m_addChapter->setShortcut(EditorShortcuts::addChapter());
    m_addChapter->setShortcutContext(Qt::WindowShortcut);
    connect(m_addChapter, &QAction::triggered, this, &MainChapterEditorView::addChapter);

    m_paste = Platform::symbolAction(QStringLiteral("Paste Chapters"), QStringLiteral("doc.on.clipboard"), this);
    connect(m_paste, &QAction::triggered, this, &MainChapterEditorView::pasteChapters);
    m_copy = Platform::symbolAction(QStringLiteral("Copy YouTube-Style Chapters"), QStringLiteral("doc.on.doc"), this);
    connect(m_copy, &QAction::triggered, this, &MainChapterEditorView::copyChapters);
    m_reset = Platform::symbolAction(QStringLiteral("Reset Chapters"), QStringLiteral("arrow.counterclockwise"), this);
    connect(m_reset, &QAction::triggered, this, &MainChapterEditorView::resetChapters);

    m_chaptersMenu = new QMenu(QStringLiteral("Chapters"), this);
    m_chaptersMenu->setIcon(Platform::symbolIcon(QStringLiteral("ellipsis.circle")));
    m_chaptersMenu->menuAction()->setProperty("symbol", QStringLiteral("ellipsis.circle"));
    m_chaptersMenu->addAction(m_paste);
    m_chaptersMenu->addAction(m_copy);
    m_chaptersMenu->addAction(m_reset);

    connect(binding, &ChapterStoreBinding::changed, this, &MainChapterEditorView::storeChanged);
    // Reset depends on the source text as well as on the chapters, so a new source also calls for
    // new command states.
    connect(m_model, &ChapterModel::youtubeSourceChanged, this, &MainChapterEditorView::updateCommands);
    connect(m_model, &ChapterModel::errorChanged, this, [this] {
        // The alert is a modal dialog: it opens from the event loop, not inside the code that
        // recorded the error.
        QMetaObject::invokeMethod(this, &MainChapterEditorView::showErrorIfAny, Qt::QueuedConnection);
    });
    // No signal has arrived yet, so the commands get their first state here.
    updateCommands();
}

MainChapterEditorView::~MainChapterEditorView() = default;

QAction* MainChapterEditorView::chaptersMenuAction() const
{
    return m_chaptersMenu->menuAction();
}

// Gives one marker for each chapter, in store order and placed at the chapter's start in seconds.
// The text colour is read from the palette at each call.
QList<Brindle::PlayerMarker> MainChapterEditorView::markers() const
{
    QList<Brindle::PlayerMarker> markers;
    const QColor primary = QApplication::palette().color(QPalette::WindowText);
    for (const CuemarkChapter& chapter : m_binding->store().chapters) {
        markers.append({chapter.title, primary, chapter.startSeconds()});
    }
    return markers;
}

// Setting the path already held does nothing; reopenFile is the way to open the same file again.
void MainChapterEditorView::setFilePath(const QString& path)
{
    if (path == m_filePath) {
        return;
    }
    m_filePath = path;
    openFile();
}

void MainChapterEditorView::reopenFile()
{
    if (m_filePath.isEmpty()) {
        return;
    }
    // The position is read before the model forgets the file, and openFile then passes it on as
    // the start time: a player at 42.5 seconds leads to an open at 42.5.
    m_startTime = m_model->player()->currentTime();
    m_model->forgetOpenFile();
    openFile();
}

// An empty path is handed to the model as no URL. The fileOpened signal follows whether or not a
// store was loaded, so it tells that the attempt is over, not that it succeeded.
void MainChapterEditorView::openFile()
{
    const QPointer<MainChapterEditorView> self(this);
    const std::optional<QUrl> url =
        m_filePath.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl::fromLocalFile(m_filePath));
    // The URL and start time are copied into the task, so later changes to the members do not
    // affect an open already under way.
    const double startTime = m_startTime;
    Platform::startDetached(
        [self, url, startTime]() -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            const std::optional<ChapterStore> loaded = co_await self->m_model->open(url, startTime);
            // The view may have been destroyed during the await, so the guard is tested again
            // before the binding is reached through it.
            if (!self) {
                co_return;
            }
            if (loaded) {
                if (!self->m_binding->store().originalData) {
                    self->m_binding->load(*loaded);
                } else {
                    // The document keeps what it read; only the measured duration is new, so
                    // that a save ends the last chapter at the end of the media.
                    self->m_binding->setDuration(loaded->duration);
                }
            }
            Q_EMIT self->fileOpened();
        },
        QStringLiteral("opening"), m_filePath);
}

void MainChapterEditorView::addChapter()
{
    // The playhead is read once, before the edit, and captured by value: at 75.2 seconds the store
    // is asked to add a chapter at 75.2.
    const double now = m_model->player()->currentTime();
    m_binding->edit([now](ChapterStore& store) { store.addChapter(now); });
}

void MainChapterEditorView::pasteChapters()
{
    // No value leaves the store untouched, whereas an empty list would still be passed on as the
    // replacement.
    if (const std::optional<QList<CuemarkChapter>> chapters = m_model->pasteChapters()) {
        m_binding->edit([&](ChapterStore& store) { store.replaceChapters(*chapters); });
    }
}

void MainChapterEditorView::copyChapters()
{
    m_ports.clipboard.setText(m_binding->store().chapterText());
}

void MainChapterEditorView::resetChapters()
{
    // The chapters are parsed anew from the source text; without a source the list is empty and
    // the reset leaves nothing to put back.
    const QList<CuemarkChapter> chapters =
        m_model->youtubeSource() ? parseChapterText(*m_model->youtubeSource()) : QList<CuemarkChapter>();
    m_binding->edit([&](ChapterStore& store) { store.replaceChapters(chapters); });
}

// Runs on the binding's change signal, whoever made the edit, so the command methods above need
// not refresh the markers or actions themselves.
void MainChapterEditorView::storeChanged()
{
    m_playerView->setMarkers(markers());
    updateCommands();
}

void MainChapterEditorView::updateCommands()
{
    const bool hasChapters = !m_binding->store().chapters.isEmpty();
    m_copy->setEnabled(hasChapters);
    // Reset stays enabled with no chapters if there is a source to parse: zero chapters and a
    // source give Copy off and Reset on.
    m_reset->setEnabled(hasChapters || m_model->youtubeSource().has_value());
}

void MainChapterEditorView::showErrorIfAny()
{
    // Several errors can queue several calls. The flag stops a second alert from opening while the
    // modal one runs its event loop, and a call that finds no error left returns at once.
    if (m_showingError || !m_model->error()) {
        return;
    }
    m_showingError = true;
    const QPointer<MainChapterEditorView> self(this);
    m_ports.prompts.showError(window(), QStringLiteral("Error"), m_model->error()->message());
    // The view can be destroyed while the alert is open; then not even the flag may be written.
    if (!self) {
        return;
    }
    m_showingError = false;
    // However the alert was dismissed, the error is done with.
    m_model->setError(std::nullopt);
}

} // namespace Cuemark
