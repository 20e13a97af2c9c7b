/*
 * Builds the chapter-generator window around one shared model and keeps the widgets in step with
 * it. User actions mostly set a flag on the model, and the model's change signals come back to
 * open the importer or the key dialog, so a change made elsewhere has the same effect as a click.
 * The transcriber's file name picks the page shown, and the chapter generator's signal refreshes
 * the player's markers. Loading starts with the first show, not with construction, and closing
 * saves what changed. A host's request and callbacks are turned into the model's setup before the
 * window exists.
 */
#include "TallyloomKit/Views/MainChapterGeneratorView.h"

#include "Platform/Paths.h"
#include "TallyloomKit/TallyloomSettings.h"
#include "TallyloomKit/Views/ChaptersView.h"
#include "Platform/Widgets/ContentUnavailableView.h"
#include "TallyloomKit/Views/GeminiAPIKeyViews.h"
#include "TallyloomKit/Views/TranscriptView.h"

#include "BrindleKit/MediaPlayerView.h"
#include "Platform/Ports/FileDialogs.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Symbols.h"

#include <QAction>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>

namespace Tallyloom {

namespace {

// The question before a generation replaces chapters the person edited, asked over the window.
std::function<bool()> replacingEditedChaptersQuestion(QWidget* window, const MainChapterGeneratorView::Ports& ports)
{
    // The model can outlive the window, so the window is held weakly, and once it is gone the
    // answer is no and the edited chapters stay. The host's confirm function is copied because
    // ports is only a reference to the caller's object.
    return [window = QPointer<QWidget>(window), confirm = ports.confirm] {
        if (!window) {
            return false;
        }
        const QString title = QObject::tr("Replace Edited Chapters?");
        const QString message = QObject::tr("New chapters take the place of the chapters you edited, here or in the "
                                            "chapter editor. Your changes to them are lost.");
        const QString action = QObject::tr("Replace Chapters");
        if (confirm) {
            return confirm(window, title, message, action);
        }
        // Only a click on the replace button counts as yes. Return presses the default Cancel, and
        // Escape or closing the box also leaves the clicked button different from replace.
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Cancel, window);
        QPushButton* replace = box.addButton(action, QMessageBox::DestructiveRole);
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == replace;
    };
}

// A question already present in the setup wins; the window's own is filled in only when there is
// none.
GenerateChapterViewModel::Setup askingBeforeReplacingEdits(GenerateChapterViewModel::Setup setup, QWidget* window,
                                                           const MainChapterGeneratorView::Ports& ports)
{
    if (!setup.confirmReplacingEditedChapters) {
        setup.confirmReplacingEditedChapters = replacingEditedChaptersQuestion(window, ports);
    }
    return setup;
}

} // namespace

// The model is created before any widget, which is possible because the question only stores a
// weak pointer to this window and uses it when asked. m_content has to be initialised before the
// import view and the splitter, which take it as their parent.
MainChapterGeneratorView::MainChapterGeneratorView(GenerateChapterViewModel::Setup setup, Ports ports, QWidget* parent)
    : QMainWindow(parent), m_model(GenerateChapterViewModel::create(
                               askingBeforeReplacingEdits(std::move(setup), this, ports), ports.clipboard)),
      m_fileDialogs(ports.fileDialogs), m_urlOpener(ports.urlOpener), m_content(new QStackedWidget(this)),
      m_importView(new Platform::ContentUnavailableView(m_content)), m_split(new QSplitter(Qt::Vertical, m_content))
{
    // The window may be owned by a unique_ptr, as forRequest returns it, so deleting itself on
    // close would lead to a second delete by the owner.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(1000, 600);

    auto* toolbar = addToolBar(tr("Chapter Generator"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    // The empty expanding widget takes the spare width and so pushes the actions added after it to
    // the far end of the toolbar.
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    m_detectSponsors = toolbar->addAction(Platform::symbolIcon(QStringLiteral("megaphone")), tr("Detect Sponsors"));
    m_detectSponsors->setCheckable(true);
    m_detectSponsors->setChecked(TallyloomSettings::extractSponsors());
    m_detectSponsors->setVisible(!m_model->transcriptOnly());
    m_apiKey = toolbar->addAction(Platform::symbolIcon(QStringLiteral("key")), tr("API Key"));
    m_apiKey->setVisible(!m_model->hasRemoteGenerator());
    connect(m_detectSponsors, &QAction::toggled, this,
            [](bool on) { Platform::SettingsStore::shared().setBool(TallyloomSettings::kExtractSponsors, on); });
    connect(m_apiKey, &QAction::triggered, this, [this] { m_model->setIsShowingKeySetup(true); });

    m_importView->setTitle(tr("Tallyloom"));
    m_importView->setSymbol(QStringLiteral("waveform.circle"));
    m_importView->setDescription(tr("Import a podcast episode to transcribe it and generate chapter markers."));
    auto* importButton = new QPushButton(Platform::symbolIcon(QStringLiteral("folder.badge.plus")), tr("Import Audio…"));
    importButton->setDefault(true);
    importButton->setMinimumHeight(36);
    importButton->setObjectName(QStringLiteral("Import Audio…"));
    m_importView->addAction(importButton);
    connect(importButton, &QPushButton::clicked, this, [this] { m_model->setIsImporting(true); });

    m_playerView = new Brindle::MediaPlayerView(m_model->player(), {}, {}, m_split);
    m_playerView->setMinimumHeight(100);
    m_playerView->setMaximumHeight(200);
    auto* columns = new QSplitter(Qt::Horizontal, m_split);
    m_transcriptView = new TranscriptView(m_model.get(), columns);
    m_chaptersView = new ChaptersView(m_model.get(), columns);
    columns->setChildrenCollapsible(false);
    columns->setStretchFactor(0, 3);
    columns->setStretchFactor(1, 2);
    m_split->addWidget(m_playerView);
    m_split->addWidget(columns);
    m_split->setChildrenCollapsible(false);
    // Index 1 is the transcript and chapter columns, because the player was added first. Extra
    // height goes to them, while the player stays between 100 and 200 pixels.
    m_split->setStretchFactor(1, 1);
    m_content->addWidget(m_importView);
    m_content->addWidget(m_split);
    setCentralWidget(m_content);

    connect(&Platform::SettingsStore::shared(), &Platform::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == TallyloomSettings::kHideChapters) {
            refresh();
        } else if (key == TallyloomSettings::kExtractSponsors) {
            // Without the blocker, following a change of the setting would emit toggled and write
            // the same setting again.
            const QSignalBlocker block(m_detectSponsors);
            m_detectSponsors->setChecked(TallyloomSettings::extractSponsors());
        }
    });
    // Replacing either the transcriber or the chapter generator leaves the window connected to the
    // old object, so both signals lead to the same rebinding.
    connect(m_model.get(), &GenerateChapterViewModel::transcriberChanged, this, &MainChapterGeneratorView::bindTranscriber);
    connect(m_model.get(), &GenerateChapterViewModel::chapterGeneratorChanged, this,
            &MainChapterGeneratorView::bindTranscriber);
    connect(m_model.get(), &GenerateChapterViewModel::isShowingKeySetupChanged, this,
            &MainChapterGeneratorView::showKeySetup);
    connect(m_model.get(), &GenerateChapterViewModel::isImportingChanged, this,
            &MainChapterGeneratorView::runImporter);
    // The model already existed before the connections above were made, so its present state is
    // read once here instead of waiting for a signal.
    bindTranscriber();
}

MainChapterGeneratorView::~MainChapterGeneratorView() = default;

std::unique_ptr<MainChapterGeneratorView> MainChapterGeneratorView::forRequest(const TallyloomRequest& request,
                                                                              const ChapterGeneratorHost& host,
                                                                              Ports ports)
{
    return std::make_unique<MainChapterGeneratorView>(setupForRequest(request, host), ports);
}

// The request's fields, the running transcriber, the remote generator and the save callback
// replace whatever base held, even with nothing. The speech engine and the edited-chapters check
// replace base's only when the host has them, and the players and the confirm question pass
// through untouched. The callbacks copy the host's functions and the episode id, so they don't
// depend on request or host staying alive.
GenerateChapterViewModel::Setup MainChapterGeneratorView::setupForRequest(const TallyloomRequest& request,
                                                                          const ChapterGeneratorHost& host,
                                                                          GenerateChapterViewModel::Setup base)
{
    base.mediaPath = request.mediaPath;
    base.transcriptLocaleIdentifier = request.localeIdentifier;
    base.transcriptOnly = request.transcriptOnly;
    base.fileKeepsItsChapters = request.fileKeepsItsChapters;
    if (host.speechEngine) {
        base.speechEngine = host.speechEngine;
    }
    if (host.hasEditedChapters) {
        base.hasPersonEditedChapters = [has = host.hasEditedChapters, id = request.episodeID] { return has(id); };
    }
    base.activeTranscriber = host.runningTranscriber ? host.runningTranscriber(request.episodeID) : nullptr;
    base.remoteGenerator = host.remoteGenerator;
    base.onSave = nullptr;
    if (host.handleGeneratedChapters) {
        base.onSave = [handle = host.handleGeneratedChapters, id = request.episodeID](const GeneratedChapters& chapters,
                                                                                      const QString& mediaPath,
                                                                                      GenerateChapterViewModel& model) {
            // The host may answer after the model is gone, so the reply holds it weakly and is
            // then dropped.
            handle(id, mediaPath, chapters, [shown = QPointer<GenerateChapterViewModel>(&model)](bool keeps) {
                if (shown) {
                    shown->setFileKeepsItsChapters(keeps);
                }
            });
        };
    }
    return base;
}

QStringList MainChapterGeneratorView::importNameFilters()
{
    return {tr("Audio and video (*.mp3 *.wav *.aif *.aiff *.aifc *.m4a *.mp4)")};
}

// The old connections go first, because one of the two objects may be unchanged and would
// otherwise be connected twice. On the first call both handles are empty and disconnecting them
// does nothing.
void MainChapterGeneratorView::bindTranscriber()
{
    disconnect(m_fileNameConnection);
    disconnect(m_chaptersConnection);
    if (Transcriber* transcriber = m_model->transcriber()) {
        m_fileNameConnection =
            connect(transcriber, &Transcriber::fileNameChanged, this, &MainChapterGeneratorView::refresh);
    }
    m_chaptersConnection = connect(m_model->chapterGenerator(), &ChapterGenerator::chaptersChanged, this,
                                   &MainChapterGeneratorView::refreshMarkers);
    // A new transcriber or generator may arrive with its name or chapters already set, in which
    // case no signal would follow to show them.
    refresh();
    refreshMarkers();
}

void MainChapterGeneratorView::refresh()
{
    Transcriber* transcriber = m_model->transcriber();
    const std::optional<QString> fileName = transcriber ? transcriber->fileName() : std::nullopt;
    setWindowTitle(fileName.value_or(tr("Tallyloom")));
    // A missing transcriber and a transcriber without a file name both lead to the import screen.
    // The casts give both branches one type, since neither widget pointer converts to the other.
    m_content->setCurrentWidget(fileName ? static_cast<QWidget*>(m_split) : static_cast<QWidget*>(m_importView));
    m_chaptersView->setVisible(!m_model->transcriptOnly() && !TallyloomSettings::hideChapters());
}

void MainChapterGeneratorView::refreshMarkers()
{
    m_playerView->setMarkers(m_model->chapterMarkers());
}

QWidget* MainChapterGeneratorView::currentContent() const
{
    return m_content->currentWidget();
}

// The model's flag and the dialog follow each other: clearing the flag closes the dialog, and
// finishing the dialog clears the flag. A repeated request to show keeps the dialog that is
// already open.
void MainChapterGeneratorView::showKeySetup(bool show)
{
    if (!show) {
        if (m_keySetup) {
            m_keySetup->close();
        }
        return;
    }
    if (m_keySetup) {
        return;
    }
    m_keySetup = new APIKeySetupView(m_urlOpener, this);
    // Deletion on close empties the guarded pointer m_keySetup, which lets a later request build a
    // new dialog.
    m_keySetup->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_keySetup, &QDialog::finished, this, [this] { m_model->setIsShowingKeySetup(false); });
    // open returns at once, so the flag is cleared through finished and not after this call.
    m_keySetup->open();
}

void MainChapterGeneratorView::runImporter(bool importing)
{
    if (!importing) {
        return;
    }
    Platform::FileDialogRequest request;
    request.title = tr("Import Audio");
    request.directory = Platform::userFolder(QStandardPaths::MusicLocation);
    request.nameFilters = importNameFilters();
    request.parent = this;
    const std::optional<QString> chosen = m_fileDialogs.openFile(request);
    // The flag is cleared whether a file was chosen or not, so the next click on the import button
    // is a change again. The resulting signal re-enters this method with false and returns at the
    // top. On cancel nothing is loaded and the current file stays.
    m_model->setIsImporting(false);
    if (chosen) {
        m_model->loadMedia(*chosen);
    }
}

void MainChapterGeneratorView::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window gets a show event each time it is shown again, but the model must start only once,
    // or reopening would load the file anew.
    if (!m_started) {
        m_started = true;
        m_model->start();
    }
}

void MainChapterGeneratorView::closeEvent(QCloseEvent* event)
{
    // Work still running goes on with the model and stores its record when it ends.
    m_model->saveRecordIfChanged();
    QMainWindow::closeEvent(event);
}

} // namespace Tallyloom
