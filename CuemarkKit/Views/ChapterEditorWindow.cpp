/*
 * Runs an editor window for one file: it reads the document in the background, shows it, saves it
 * and follows changes made by an application that hosts the chapters. The binding holds the edited
 * store; load() and follow() fill it, writeTo() writes a snapshot of it and adopt() records what
 * was written. A host change that arrives during a save or another follow waits in
 * m_followPending. Coroutines that touch the window after a wait hold a QPointer and check it
 * first, since the window can be deleted while they are suspended.
 */
#include "CuemarkKit/Views/ChapterEditorWindow.h"

#include "CuemarkKit/ChapterDocument.h"
#include "CuemarkKit/ChapterStoreBinding.h"
#include "CuemarkKit/CuemarkError.h"
#include "CuemarkKit/ID3Service.h"
#include "CuemarkKit/Views/ChapterEditorPrompts.h"
#include "CuemarkKit/Views/CuemarkInspectorView.h"
#include "CuemarkKit/Views/EditorShortcuts.h"
#include "CuemarkKit/Views/MainChapterEditorView.h"

#include "BrindleKit/PlatformPlayer.h"
#include "Platform/Async/Concurrent.h"
#include "Platform/Async/Detached.h"
#include "Platform/Ports/FileDialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace Cuemark {

namespace {

// Canonical paths make a link and its target count as one file. A path that does not exist has an
// empty canonical path, so two missing files would look equal without the isEmpty check; for those
// the absolute paths decide.
bool sameFile(const QString& a, const QString& b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return (!canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath()) ||
           QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

// Builds the window and starts the read without waiting for it. The order matters: m_ownPrompts
// has to exist before prompts() is passed to the editor, the binding before the editor that works
// on it, and the editor before the menus, which show its actions.
ChapterEditorWindow::ChapterEditorWindow(ChapterEditorRequest request, Ports ports,
                                         std::unique_ptr<Brindle::PlatformPlayer> platform, QWidget* parent)
    : QMainWindow(parent), m_filePath(std::move(request.path)), m_title(std::move(request.title)),
      m_startTime(request.startTime), m_host(std::move(request.host)), m_ports(ports)
{
    if (m_host) {
        // Kept apart from m_filePath, which changes with Save As: only the path held here is saved
        // and followed through the host.
        m_hostedPath = m_filePath;
    }
    // Closing deletes the window, so code that resumes after a prompt or a wait may find it gone.
    setAttribute(Qt::WA_DeleteOnClose);
    if (!m_ports.prompts) {
        m_ownPrompts = std::make_unique<DialogChapterEditorPrompts>();
    }
    m_binding = new ChapterStoreBinding(this);
    m_binding->setFilePath(m_filePath);
    // The application saves the file's chapters onto the file as it is then: nothing it writes
    // meanwhile is undone by this window's save, so its unsaved edits hold no one off.
    m_binding->setMarksFile(!m_host);
    // follow() compares this count before and after its waits to notice edits made meanwhile.
    connect(m_binding, &ChapterStoreBinding::changed, this, [this] { ++m_edits; });
    m_editor = new MainChapterEditorView(m_binding, m_startTime,
                                         MainChapterEditorView::Ports{ports.clipboard, ports.fileDialogs, prompts()},
                                         std::move(platform), this);
    setCentralWidget(m_editor);
    // Under the chapters, within the editor's least size: a status bar that grew a line for it
    // would grow the window past the bottom of a laptop's screen.
    m_changedNote = m_editor->noteLine();
    m_changedNote->setObjectName(QStringLiteral("changedNote"));
    buildMenusAndToolbar();
    // Nothing is edited before the document is read and measured: an edit before the read
    // would be replaced by what is read. The whole window, so that toolbar, menus and their
    // keys wait too.
    setEnabled(false);
    // Drives the [*] marker that updateTitle() puts into the title.
    connect(m_binding, &ChapterStoreBinding::editedChanged, this, &QWidget::setWindowModified);
    connect(m_editor, &MainChapterEditorView::fileOpened, this, [this] {
        // A document whose first read gave nothing took the store the editor read.
        if (!m_stamp && m_binding->store().originalData) {
            // save() passes this stamp on as the version the file is expected to have; without one
            // a change by another program would go unnoticed.
            m_stamp = FileStamp::of(m_filePath);
        }
        // Only now is the media's length known; a save before it would end the last chapter
        // at 0, even in a file whose chapters were fine and never edited.
        if (!m_loaded) {
            // Nothing here resets m_loaded, so loaded() is sent once and a later fileOpened does
            // not enable the window again.
            m_loaded = true;
            setEnabled(true);
            Q_EMIT loaded();
        }
    });
    updateTitle();

    const QPointer<ChapterEditorWindow> self(this);
    // The callback carries its own guarded pointer, in case the host calls it once the window is
    // gone.
    if (m_host && m_host->watch) {
        m_host->watch(this, [self] {
            if (self) {
                self->hostChanged();
            }
        });
    }
    Platform::startDetached(
        [self]() -> QCoro::Task<> {
            if (self) {
                co_await self->load();
            }
        },
        QStringLiteral("opening"), m_filePath);
}

ChapterEditorWindow::~ChapterEditorWindow() = default;

// One of the two is set in any case: the constructor makes m_ownPrompts when no prompts are passed
// in.
ChapterEditorPrompts& ChapterEditorWindow::prompts() const
{
    return m_ports.prompts ? *m_ports.prompts : *m_ownPrompts;
}

// Reads the file, puts the host's chapters in place of the tag's when there are some, and gives
// the store to the binding. A refused document shows its reason and closes the window. The window
// is still disabled when this ends, as input waits for the editor's fileOpened.
QCoro::Task<> ChapterEditorWindow::load()
{
    const QPointer<ChapterEditorWindow> self(this);
    ChapterDocument document = co_await ChapterDocument::readInBackground(m_filePath);
    if (!self) {
        co_return;
    }
    if (!document.refusal.isEmpty()) {
        prompts().showError(this, QStringLiteral("Error"), document.refusal);
        // The alert runs an event loop, so the window may have gone while it was open.
        if (self) {
            close();
        }
        co_return;
    }
    if (m_host && m_host->load && document.stamp) {
        // The application's chapters, under the ids it keeps them by, in place of the tag's.
        std::optional<QList<HostedChapter>> hosted;
        // A host that fails does not stop the window from opening: hosted stays empty and the
        // chapters read from the file are shown.
        try {
            hosted = co_await m_host->load();
        } catch (const std::exception&) {
        }
        if (!self) {
            co_return;
        }
        if (hosted) {
            const HostedChapters prepared = co_await preparedInBackground(std::move(*hosted));
            if (!self) {
                co_return;
            }
            takeHostedChapters(document.store, prepared);
        }
    }
    // Store and stamp come from the same read and are taken with no wait between them, so a save
    // compares the file with the version that is on screen.
    m_binding->load(std::move(document.store));
    m_stamp = document.stamp;
    // The editor opens the file in the player and measures it; the window takes input then.
    m_editor->setFilePath(m_filePath);
}

// Makes the chapters' pictures ready off the window's thread. The pictures list runs parallel to
// the chapters: entry i belongs to chapter i and is empty when that chapter has no picture or none
// could be made. No member is touched, so the work may finish after the window is gone.
QCoro::Task<ChapterEditorWindow::HostedChapters> ChapterEditorWindow::preparedInBackground(QList<HostedChapter> hosted)
{
    co_return co_await Platform::runInBackground([hosted = std::move(hosted)] {
        HostedChapters prepared{hosted, {}};
        // Chapters often share one picture: it is made ready once.
        QHash<QByteArray, std::optional<ChapterImage>> made;
        for (const HostedChapter& chapter : hosted) {
            if (!chapter.picture) {
                // An empty entry keeps the two lists in step.
                prepared.pictures.append(std::nullopt);
                continue;
            }
            auto known = made.constFind(*chapter.picture);
            if (known == made.constEnd()) {
                // An empty result is remembered too, so a picture that cannot be used is tried
                // once and not for each chapter that has it.
                known = made.insert(*chapter.picture, makeChapterImage(*chapter.picture));
            }
            prepared.pictures.append(*known);
        }
        return prepared;
    });
}

// Takes ids, titles and start times from the host, and everything else from the chapter in mine
// with the same id. Chapters of mine that the host does not list are dropped. With ids 1 and 2 in
// mine and 2 and 3 hosted, the result holds 2 with the picture it has in mine and 3 with the
// host's picture.
QList<CuemarkChapter> ChapterEditorWindow::chaptersFor(const HostedChapters& hosted, const QList<CuemarkChapter>& mine,
                                                       ChapterStore& store)
{
    QList<CuemarkChapter> chapters;
    for (qsizetype i = 0; i < hosted.chapters.size(); ++i) {
        const HostedChapter& chapter = hosted.chapters[i];
        const auto own = std::find_if(mine.cbegin(), mine.cend(),
                                      [&chapter](const CuemarkChapter& other) { return other.id == chapter.id; });
        CuemarkChapter shown = own != mine.cend() ? *own : CuemarkChapter{};
        shown.id = chapter.id;
        shown.title = chapter.title;
        shown.startMs = chapter.startMs;
        // Only a chapter that mine does not have takes the host's picture; one that is there keeps
        // its own choice, even when that is no picture.
        if (own == mine.cend() && hosted.pictures.value(i)) {
            // Chapters refer to pictures by id, so the picture goes into the store before the
            // chapter can name it.
            shown.imageId = store.addImage(*hosted.pictures[i]);
        }
        chapters.append(shown);
    }
    sortByStart(chapters);
    return chapters;
}

// Swaps the chapters read from the tag for the host's. The pictures of the tag's chapters go with
// them, as nothing would refer to them any more; the default picture is put back before the
// chapters add theirs.
void ChapterEditorWindow::takeHostedChapters(ChapterStore& read, const HostedChapters& hosted)
{
    read.images.clear();
    if (read.defaultImage) {
        read.images.append(*read.defaultImage);
    }
    read.chapters = chaptersFor(hosted, {}, read);
}

// Starts follow(), or only notes the change while the window is loading, saving or already
// following. Several changes collapse into one flag, which is enough because follow() reads the
// file and the host's chapters afresh.
void ChapterEditorWindow::hostChanged()
{
    if (!m_loaded || m_saving || m_following) {
        m_followPending = true;
        return;
    }
    m_followPending = false;
    // Set before the task starts, so that a further change cannot start a second follow beside it;
    // follow() clears it.
    m_following = true;
    const QPointer<ChapterEditorWindow> self(this);
    Platform::startDetached(
        [self]() -> QCoro::Task<> {
            if (self) {
                co_await self->follow();
            }
        },
        QStringLiteral("following"), m_filePath);
}

// Called when a save or a follow has ended, to take up a change that was put off. hostChanged()
// clears the flag, or sets it again if the window is still busy.
void ChapterEditorWindow::followIfPending()
{
    if (m_followPending) {
        hostChanged();
    }
}

// Brings the window up to the file as it is now. Without edits the host's chapters replace the
// document; with edits the host gets the edited store and returns the chapters to show over the
// new file. Path and edit count are noted first and compared after the waits, because the user can
// go on working: a result that no longer fits is thrown away.
QCoro::Task<> ChapterEditorWindow::follow()
{
    const QPointer<ChapterEditorWindow> self(this);
    const QString path = m_filePath;
    const quint64 edits = m_edits;
    const bool edited = m_binding->isEdited();
    ChapterDocument document = co_await ChapterDocument::readInBackground(path);
    std::optional<QList<HostedChapter>> hosted;
    // An edited document needs the host's replaceEdits and an unedited one its load; a host
    // without the one needed leaves the document as it is.
    const bool canFollow = edited ? bool(m_host->replaceEdits) : bool(m_host->load);
    if (self && canFollow && document.refusal.isEmpty() && document.stamp && path == m_hostedPath) {
        try {
            hosted = edited ? co_await m_host->replaceEdits(m_binding->store()) : co_await m_host->load();
        } catch (const std::exception&) {
        }
    }
    std::optional<HostedChapters> prepared;
    if (self && hosted) {
        prepared = co_await preparedInBackground(std::move(*hosted));
    }
    if (!self) {
        co_return;
    }
    // Cleared ahead of the returns below: while it is set, followIfPending() would only put the
    // next follow off again.
    m_following = false;
    // Saved under another name meanwhile, or edited while the file was read: the document is
    // not what was read, so it is read again.
    if (path != m_filePath || m_edits != edits || m_saving) {
        // Once the document is another file than the hosted one, this change asks for no new read.
        // During a save the flag is just left set, which is all that hostChanged() would do then.
        m_followPending = path == m_hostedPath || m_followPending;
        if (!m_saving) {
            followIfPending();
        }
        co_return;
    }
    // Nothing came back to take over, for instance because the read was refused or the host
    // failed. Store and stamp stay as they were, so a save still compares with the version shown.
    if (!prepared) {
        followIfPending();
        co_return;
    }
    // The store just read has not been measured, so the old length stands in until the editor has
    // reopened the file.
    const double duration = m_binding->store().duration;
    if (!edited) {
        takeHostedChapters(document.store, *prepared);
        document.store.duration = duration;
        m_binding->load(std::move(document.store));
        m_changedNote->hide();
    } else {
        // The edited store keeps its pictures and takes over the newly read originalData and the
        // merged chapters. Left with the old originalData, it would pair the new start times with
        // the file from before the change.
        ChapterStore withEdits = m_binding->store();
        withEdits.originalData = document.store.originalData;
        withEdits.chapters = chaptersFor(*prepared, withEdits.chapters, withEdits);
        // withEdits has this duration already, as a copy of the binding's store, so the two
        // versions handed over do not differ in it.
        document.store.duration = duration;
        m_binding->replaceUnder(std::move(document.store), std::move(withEdits));
        m_changedNote->setText(QStringLiteral("“%1” changed while you were editing it. Your unsaved changes are kept, "
                                              "moved along with their audio.")
                                   .arg(QFileInfo(path).fileName()));
        m_changedNote->show();
    }
    // The next save expects the version read here; with the old stamp it would report the host's
    // own change as one made by another program.
    m_stamp = document.stamp;
    // The player opens the rewritten file, and the document takes its new length.
    m_editor->reopenFile();
    followIfPending();
}

// Creates the window's own actions, then fills menus and toolbar with them and with those of the
// editor and its inspector. An action that appears in both places is one shared object, so its
// state and shortcut are kept once.
void ChapterEditorWindow::buildMenusAndToolbar()
{
    const QPointer<ChapterEditorWindow> self(this);
    // Wraps a coroutine member as a slot. A signal cannot await, so each trigger starts the
    // command as a detached task; its bool result is dropped, since writeTo() has shown a failed
    // save to the user itself.
    const auto run = [self](QCoro::Task<bool> (ChapterEditorWindow::*command)(), const QString& name) {
        return [self, command, name] {
            if (!self) {
                return;
            }
            Platform::startDetached(
                [self, command]() -> QCoro::Task<> {
                    if (self) {
                        // The member pointer is applied to the raw object, as QPointer has no ->*
                        // operator of its own.
                        co_await (self.data()->*command)();
                    }
                },
                name, self->m_filePath);
        };
    };

    m_open = new QAction(QStringLiteral("Open…"), this);
    m_open->setShortcuts(EditorShortcuts::open());
    connect(m_open, &QAction::triggered, this, &ChapterEditorWindow::chooseFileToOpen);
    m_save = new QAction(QStringLiteral("Save"), this);
    m_save->setShortcuts(EditorShortcuts::save());
    connect(m_save, &QAction::triggered, this, run(&ChapterEditorWindow::save, QStringLiteral("saving")));
    m_saveAs = new QAction(QStringLiteral("Save As…"), this);
    m_saveAs->setShortcuts(EditorShortcuts::saveAs());
    connect(m_saveAs, &QAction::triggered, this, run(&ChapterEditorWindow::saveAs, QStringLiteral("saving")));
    m_duplicate = new QAction(QStringLiteral("Duplicate…"), this);
    m_duplicate->setShortcut(EditorShortcuts::duplicate());
    connect(m_duplicate, &QAction::triggered, this,
            run(&ChapterEditorWindow::duplicate, QStringLiteral("duplicating")));
    m_close = new QAction(QStringLiteral("Close Window"), this);
    m_close->setShortcuts(EditorShortcuts::closeWindow());
    connect(m_close, &QAction::triggered, this, &QWidget::close);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(m_open);
    file->addSeparator();
    file->addAction(m_save);
    file->addAction(m_saveAs);
    file->addAction(m_duplicate);
    file->addSeparator();
    file->addAction(m_close);

    CuemarkInspectorView* inspector = m_editor->inspector();
    QMenu* chapters = menuBar()->addMenu(QStringLiteral("&Chapters"));
    chapters->addAction(m_editor->addChapterAction());
    chapters->addAction(inspector->addImageAction());
    chapters->addSeparator();
    chapters->addAction(m_editor->pasteChaptersAction());
    chapters->addAction(m_editor->copyChaptersAction());
    chapters->addAction(m_editor->resetChaptersAction());
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(inspector->toggleInspectorAction());

    m_toolbar = addToolBar(QStringLiteral("Chapters"));
    m_toolbar->setObjectName(QStringLiteral("chapterToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbar->addAction(m_editor->addChapterAction());
    m_toolbar->addAction(m_editor->chaptersMenuAction());
    // The toolbar makes the button when the action is added, so it can be looked up only after
    // that. With an instant popup a plain click opens the menu.
    if (auto* button = qobject_cast<QToolButton*>(m_toolbar->widgetForAction(m_editor->chaptersMenuAction()))) {
        button->setPopupMode(QToolButton::InstantPopup);
    }
    // An empty widget that expands takes up the free width and pushes the actions after it to the
    // far end.
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    m_toolbar->addAction(inspector->addImageAction());
    m_toolbar->addAction(inspector->toggleInspectorAction());
}

// A title given with the request goes before the file name. Qt replaces [*] with its sign for
// unsaved changes while the window is modified and with nothing otherwise, and setWindowModified
// relies on that placeholder being there.
void ChapterEditorWindow::updateTitle()
{
    setWindowTitle((m_title.isEmpty() ? QFileInfo(m_filePath).fileName() : m_title) + QStringLiteral("[*]"));
    setWindowModified(m_binding->isEdited());
}

// Only asks for a file and passes it on with a start time of 0; this window keeps the document it
// has.
void ChapterEditorWindow::chooseFileToOpen()
{
    Platform::FileDialogRequest request;
    request.title = QStringLiteral("Open");
    request.directory = QFileInfo(m_filePath).absolutePath();
    request.nameFilters = {QStringLiteral("MP3 Audio (*.mp3)")};
    request.parent = this;
    if (const std::optional<QString> path = m_ports.fileDialogs.openFile(request)) {
        // Any name can be typed: the content decides, before a window is opened for it.
        if (!ID3Service::isMPEGAudioFile(*path)) {
            prompts().showError(this, QStringLiteral("Error"),
                                ID3Service::notMPEGAudioError(QFileInfo(*path).fileName()).message());
            return;
        }
        Q_EMIT openRequested(*path, 0);
    }
}

// Returns the path to write to, or nothing when the dialog or the question about replacing is
// declined. A name without the mp3 suffix, in any letter case, gets it appended: talk.wav becomes
// talk.wav.mp3, while talk.MP3 stays.
std::optional<QString> ChapterEditorWindow::askForPath(const QString& title, const QString& suggestedName)
{
    Platform::FileDialogRequest request;
    request.title = title;
    request.directory = QFileInfo(m_filePath).absolutePath();
    request.nameFilters = {QStringLiteral("MP3 Audio (*.mp3)")};
    request.suggestedName = suggestedName;
    request.parent = this;
    std::optional<QString> path = m_ports.fileDialogs.saveFile(request);
    // The document is written only as MP3.
    if (path && QFileInfo(*path).suffix().compare(QStringLiteral("mp3"), Qt::CaseInsensitive) != 0) {
        *path += QStringLiteral(".mp3");
        // The panel asked about the name as typed, not about the one with the suffix.
        if (QFileInfo::exists(*path) && !prompts().confirmReplaceExistingFile(this, QFileInfo(*path).fileName())) {
            return std::nullopt;
        }
    }
    return path;
}

// Writes a snapshot of the store and returns it with the new stamp, or nothing when the save
// fails, is declined or another one is running. expected is the version the file should still
// have; empty, the file is written whatever its version. A file found changed is put to the user
// and, after a yes, written in a second try.
QCoro::Task<std::optional<ChapterEditorWindow::Written>> ChapterEditorWindow::writeTo(QString path,
                                                                                    std::optional<FileStamp> expected)
{
    if (m_saving) {
        co_return std::nullopt;
    }
    const QPointer<ChapterEditorWindow> self(this);
    const QString fileName = QFileInfo(path).fileName();
    // A copy, because edits can go on during the write and adopt() has to mark as saved exactly
    // what was written.
    Written written{std::nullopt, m_binding->store()};
    if (!written.store.originalData) {
        prompts().showError(this, QStringLiteral("Error"), fileWriteError().message());
        co_return std::nullopt;
    }
    // From here a second write returns at once, host changes are put off and an edited window
    // refuses to close, so the ways out below have to clear it again.
    m_saving = true;
    std::optional<Platform::Error> failure;
    bool changedOnDisk = false;
    // The file whose chapters the application keeps is saved through it.
    const auto saveTo = [this, path](const ChapterStore& store, std::optional<FileStamp> version) {
        // Any other path, such as one chosen in Save As, is written directly even when there is a
        // host.
        return m_host && m_host->save && path == m_hostedPath ? m_host->save(store, version)
                                                              : ChapterDocument::save(store, path, version);
    };
    try {
        written.stamp = co_await saveTo(written.store, expected);
    } catch (const Platform::Error& error) {
        // This one error leads to a question; others are reported as they are.
        changedOnDisk = error.domain() == kCuemarkDomain && error.code() == FileChangedOnDisk;
        failure = error;
    }
    if (!self) {
        co_return std::nullopt;
    }
    if (changedOnDisk) {
        // The question takes the place of the error message; failure is set again only if the
        // second try fails.
        failure.reset();
        const bool keepsItsAudio = m_host && m_host->save && path == m_hostedPath;
        // The window can be gone when the question returns, so self is looked at before m_saving
        // is touched.
        if (!prompts().confirmOverwriteChangedFile(this, fileName, keepsItsAudio) || !self) {
            if (self) {
                m_saving = false;
            }
            co_return std::nullopt;
        }
        try {
            // No expected version this time: the user has agreed to write over the change, and the
            // same comparison would fail again.
            written.stamp = co_await saveTo(written.store, std::nullopt);
        } catch (const Platform::Error& error) {
            failure = error;
        }
        if (!self) {
            co_return std::nullopt;
        }
    }
    m_saving = false;
    if (failure) {
        prompts().showError(this, QStringLiteral("Error"),
                            QStringLiteral("“%1” couldn’t be saved. %2").arg(fileName, failure->message()));
        co_return std::nullopt;
    }
    co_return written;
}

// Makes the written file the document's own. The store that was written is marked as saved, not
// the current one, so edits made during the write still count as unsaved.
void ChapterEditorWindow::adopt(const QString& path, const Written& written)
{
    m_stamp = written.stamp;
    m_binding->markSaved(written.store);
    if (path != m_filePath) {
        // Another file is the document's own: its unsaved edits hold other writers off it.
        m_binding->setMarksFile(!m_host || path != m_hostedPath);
        m_filePath = path;
        // The given title belonged to the old file. Path and title change before updateTitle(),
        // which builds the new one from them.
        m_title.clear();
        m_binding->setFilePath(path);
        updateTitle();
        // The player follows the document to its new file.
        m_editor->setFilePath(path);
    }
}

// Saves to the document's own file, expecting the version in m_stamp. True means that the file was
// written, which closeEvent() relies on before it closes the window. A host change put off during
// the write is taken up whether or not the save went through.
QCoro::Task<bool> ChapterEditorWindow::save()
{
    if (!m_loaded) {
        co_return false;
    }
    const QPointer<ChapterEditorWindow> self(this);
    const QString path = m_filePath;
    const std::optional<Written> written = co_await writeTo(path, m_stamp);
    if (!self) {
        co_return false;
    }
    if (!written) {
        followIfPending();
        co_return false;
    }
    adopt(path, *written);
    // Edits made during the write are still unsaved, and the note that speaks of them stays with
    // them.
    if (!m_binding->isEdited()) {
        m_changedNote->hide();
    }
    Q_EMIT saved(path);
    followIfPending();
    co_return true;
}

QCoro::Task<bool> ChapterEditorWindow::saveAs()
{
    co_return co_await saveToChosenFile(QStringLiteral("Save As"), QFileInfo(m_filePath).fileName(), true);
}

QCoro::Task<bool> ChapterEditorWindow::duplicate()
{
    const QFileInfo info(m_filePath);
    // Only the last suffix is split off: talk.v2.mp3 is offered as “talk.v2 copy.mp3”.
    co_return co_await saveToChosenFile(QStringLiteral("Duplicate"),
                                        QStringLiteral("%1 copy.%2").arg(info.completeBaseName(), info.suffix()), false);
}

// The common path of Save As and Duplicate. With becomesDocument the window moves on to the new
// file; without it, the window keeps its document and its unsaved edits, and a window for the copy
// is requested. Choosing the document's own file turns either command into a plain save.
QCoro::Task<bool> ChapterEditorWindow::saveToChosenFile(QString title, QString suggestedName, bool becomesDocument)
{
    if (!m_loaded) {
        co_return false;
    }
    const std::optional<QString> path = askForPath(title, suggestedName);
    if (!path) {
        co_return false;
    }
    // The document's own file goes through the check for changes on disk.
    if (sameFile(*path, m_filePath)) {
        co_return co_await save();
    }
    const QPointer<ChapterEditorWindow> self(this);
    // The save panel asked before replacing another file.
    const std::optional<Written> written = co_await writeTo(*path, std::nullopt);
    if (!self || !written) {
        co_return false;
    }
    if (becomesDocument) {
        adopt(*path, *written);
    }
    // Sent after adopt(), so that a receiver finds the window already on its new file.
    Q_EMIT saved(*path);
    if (!becomesDocument) {
        Q_EMIT openRequested(*path, m_startTime);
    }
    co_return true;
}

// An event handler cannot wait for a coroutine. Closing with a save therefore refuses this event,
// saves in a detached task and closes a second time; m_closeConfirmed lets that second event
// through without another question.
void ChapterEditorWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeConfirmed || !m_binding->isEdited()) {
        event->accept();
        return;
    }
    event->ignore();
    // A running save keeps the window open without a question, since its outcome decides what is
    // still unsaved.
    if (m_saving) {
        return;
    }
    switch (prompts().askToSaveChanges(this, QFileInfo(m_filePath).fileName())) {
    case ChapterEditorPrompts::CloseChoice::Cancel:
        return;
    case ChapterEditorPrompts::CloseChoice::DontSave:
        m_closeConfirmed = true;
        // The event was refused above, before the question, and has to be accepted again.
        event->accept();
        return;
    case ChapterEditorPrompts::CloseChoice::Save:
        break;
    }
    // The window closes once the save has gone through; a failed or declined save keeps it.
    const QPointer<ChapterEditorWindow> self(this);
    Platform::startDetached(
        [self]() -> QCoro::Task<> {
            // self is checked again after the save, as the window may have been deleted during it.
            if (!self || !co_await self->save() || !self) {
                co_return;
            }
            self->m_closeConfirmed = true;
            // Not from inside the close event that asked: a nested close is ignored.
            QMetaObject::invokeMethod(self.data(), &QWidget::close, Qt::QueuedConnection);
        },
        QStringLiteral("saving"), m_filePath);
}

} // namespace Cuemark
