#include "Wavelore/App/ToolWindows.h"

#include "CuemarkKit/ID3Service.h"
#include "CuemarkKit/Views/ChapterEditorWindow.h"
#include "Platform/Async/Detached.h"
#include "Platform/Log.h"
#include "SnipwiseKit/Views/AppModel.h"
#include "SnipwiseKit/Views/MainSnipwiseView.h"
#include "TallyloomKit/Views/GeminiAPIKeyViews.h"
#include "TallyloomKit/Views/MainChapterGeneratorView.h"
#include "Wavelore/App/AppWindowRegistry.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Processing/ChapterEmbedding.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>

namespace Wavelore {

namespace {

template <typename T> std::optional<T> valueOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<T>()) {
        return value.value<T>();
    }
    return std::nullopt;
}

// The live episode a value names by id, with its sound file; none for an unknown or deleted
// episode and for one without a sound file.
struct EpisodeSound {
    const Episode* episode;
    QString path;
};
std::optional<EpisodeSound> episodeSound(const AppController& controller, const QVariant& value)
{
    const std::optional<QUuid> id = valueOf<QUuid>(value);
    const Episode* episode = id ? controller.context().object<Episode>(*id) : nullptr;
    const std::optional<QUrl> url = episode ? controller.mediaURL(*episode, MediaKind::audio) : std::nullopt;
    if (!url || !url->isLocalFile()) {
        return std::nullopt;
    }
    return EpisodeSound{episode, url->toLocalFile()};
}

// Keeps a cut editor that is exporting alive, hidden, until its export has ended, so the cut
// copy still reaches the episode after its window was closed.
class KeepWhileExporting : public QObject {
public:
    KeepWhileExporting(Snipwise::MainSnipwiseView& view) : QObject(&view), m_view(view)
    {
        view.installEventFilter(this);
        connect(view.model(), &Snipwise::AppModel::isExportingChanged, this, [this] {
            // An editor opened again while it finished is the user's window again: it stays.
            if (m_closedWhileExporting && !m_view.model()->isExporting() && !m_view.isVisible()) {
                m_view.deleteLater();
            }
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &m_view || event->type() != QEvent::Close || !m_view.model()->isExporting()) {
            return false;
        }
        m_closedWhileExporting = true;
        m_view.hide();
        event->ignore();
        return true;
    }

private:
    Snipwise::MainSnipwiseView& m_view;
    bool m_closedWhileExporting = false;
};

// The requests of the open windows of one kind. A request for the same episode or the same file
// as an open window is answered with that window's own request, so the registry raises it:
// requests made at different times or from different places may differ in their file (the kept
// original or the media), chapter text or transcript-only choice, yet an episode has one such
// window and two editors never work on one file.
template <typename Request> class OpenRequests {
public:
    using Same = bool (*)(const Request&, const Request&);
    explicit OpenRequests(Same same) : m_same(same) {}

    void add(QWidget* window, const Request& request)
    {
        if (window) {
            m_open.append({QPointer<QWidget>(window), request});
        }
    }
    QVariant canonical(const QVariant& key)
    {
        const std::optional<Request> request = valueOf<Request>(key);
        if (!request) {
            return key;
        }
        m_open.removeIf([](const auto& open) { return open.first.isNull(); });
        for (const auto& [window, other] : std::as_const(m_open)) {
            if (m_same(*request, other)) {
                return QVariant::fromValue(other);
            }
        }
        return key;
    }

private:
    Same m_same;
    QList<QPair<QPointer<QWidget>, Request>> m_open;
};

// A cut editor of an episode shows the episode's chapters as they are now in its chapter panel,
// on the timeline of the file it cuts, whatever another window or step changed since it opened.
void followEpisodeChapters(Snipwise::MainSnipwiseView& view, const QUuid& episodeID,
                           const std::shared_ptr<const ToolWindowHooks>& hooks)
{
    if (episodeID.isNull() || !hooks->cutEditorChapters || !hooks->watchChapters) {
        return;
    }
    Snipwise::AppModel* model = view.model();
    const auto follow = [model, episodeID, hooks] {
        // Nothing changes under an export; it follows once the export has ended.
        if (!model->mediaURL() || !model->canEdit()) {
            return;
        }
        // A description edited meanwhile has its chapter lines read on the thread pool first;
        // with them kept already, the chapters follow at once.
        Platform::startDetached(
            [model = QPointer<Snipwise::AppModel>(model), episodeID, hooks]() -> QCoro::Task<> {
                if (hooks->keepDescribedLines) {
                    co_await hooks->keepDescribedLines(episodeID);
                }
                if (!model || !model->mediaURL() || !model->canEdit()) {
                    co_return;
                }
                if (const auto chapters = hooks->cutEditorChapters(episodeID, model->mediaURL()->toLocalFile())) {
                    model->followChapters(*chapters);
                }
            },
            QStringLiteral("cut editor chapters"), episodeID.toString(QUuid::WithoutBraces).toUpper());
    };
    hooks->watchChapters(model, episodeID, follow);
    QObject::connect(model, &Snipwise::AppModel::mediaURLChanged, model, follow);
    QObject::connect(model, &Snipwise::AppModel::isExportingChanged, model, follow);
    // Once the window has imported the chapter text it opened with.
    class AfterFirstShow : public QObject {
    public:
        AfterFirstShow(QWidget& window, std::function<void()> then) : QObject(&window), m_then(std::move(then))
        {
            window.installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Show) {
                QTimer::singleShot(0, parent(), m_then);
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> m_then;
    };
    new AfterFirstShow(view, follow);
}

// A tool window's title: the episode it works on (else the file's name), then the tool's name,
// which tells two windows of one tool apart and the tools of one episode.
QString toolWindowTitle(const AppController& controller, const QUuid& episodeID, const QString& mediaPath,
                        const QString& tool)
{
    const Episode* episode = controller.context().object<Episode>(episodeID);
    const QString subject = episode ? episode->title() : QFileInfo(mediaPath).completeBaseName();
    return subject.isEmpty() ? tool : subject + QStringLiteral(" — ") + tool;
}

// A tool window of the program carries the tool's name, whichever file it shows.
void keepWindowTitle(QWidget& window, const QString& title)
{
    window.setWindowTitle(title);
    QObject::connect(&window, &QWidget::windowTitleChanged, &window, [&window, title](const QString& shown) {
        if (shown != title) {
            window.setWindowTitle(title);
        }
    });
}

} // namespace

QVariant transcriptWindowKey(const AppController& controller, const QVariant& value)
{
    if (const auto request = valueOf<Tallyloom::TallyloomRequest>(value)) {
        return value;
    }
    const std::optional<EpisodeSound> sound = episodeSound(controller, value);
    if (!sound) {
        return {};
    }
    // The episode's own language, as a tag the speech models are named by ("en-US").
    return QVariant::fromValue(Tallyloom::TallyloomRequest{sound->episode->id(), sound->path,
                                                           rawValue(sound->episode->effectiveLanguage()), false});
}

QVariant cutEditorWindowKey(const AppController& controller, const QVariant& value)
{
    if (const auto request = valueOf<Snipwise::SnipwiseRequest>(value)) {
        return value;
    }
    const std::optional<EpisodeSound> sound = episodeSound(controller, value);
    if (!sound) {
        return {};
    }
    // The chapter text lives in the file's ID3 tag, a short read at the start of the file.
    return QVariant::fromValue(Snipwise::SnipwiseRequest{sound->episode->id(), QUrl::fromLocalFile(sound->path),
                                                         ChapterEmbedding::readChapterTextNow(sound->path),
                                                         sound->episode->youtubeURL()});
}

QVariant chapterEditorWindowKey(const AppController& controller, const QVariant& value)
{
    std::optional<QString> path = valueOf<QString>(value);
    if (!path) {
        const std::optional<EpisodeSound> sound = episodeSound(controller, value);
        path = sound ? std::optional<QString>(sound->path) : std::nullopt;
    }
    // The editor writes chapters as an ID3 tag in front of the audio, which only MPEG audio
    // survives: an episode's M4A gets no editor at all.
    if (!path || path->isEmpty()) {
        return {};
    }
    if (QFileInfo(*path).isFile() && !Cuemark::ID3Service::isMPEGAudioFile(*path)) {
        Platform::logFailure(QStringLiteral("chapter editor"), QFileInfo(*path).fileName(),
                             Cuemark::ID3Service::notMPEGAudioError(QFileInfo(*path).fileName()).message());
        return {};
    }
    return QVariant(QFileInfo(*path).absoluteFilePath());
}

void registerToolWindows(AppWindowRegistry& windows, AppController& controller, ToolWindowHooks hooks,
                         ToolWindowPorts ports)
{
    auto sharedHooks = std::make_shared<const ToolWindowHooks>(std::move(hooks));

    windows.registerWindow(
        kChapterEditorWindowID,
        [&windows, &controller, sharedHooks, ports](const QVariant& key) -> QWidget* {
            if (!key.isValid()) {
                return nullptr;
            }
            const QString path = key.toString();
            const Episode* episode = controller.episodeForMediaURL(QUrl::fromLocalFile(path));
            const QString title =
                episode ? toolWindowTitle(controller, episode->id(), path, QStringLiteral("Cuemark")) : QString();
            // An episode's file shows and saves the chapters the program keeps for the episode.
            std::optional<Cuemark::ChapterListHost> host =
                sharedHooks->chapterListHost ? sharedHooks->chapterListHost(path) : std::nullopt;
            auto* window = new Cuemark::ChapterEditorWindow(
                {path, episode ? episode->playbackPositionSeconds() : 0.0, std::move(host), title},
                {ports.clipboard, ports.fileDialogs});
            QObject::connect(
                window, &Cuemark::ChapterEditorWindow::openRequested, window,
                [&windows](const QString& other, double) { windows.openWindow(kChapterEditorWindowID, other); });
            QObject::connect(window, &Cuemark::ChapterEditorWindow::saved, window, [sharedHooks](const QString& saved) {
                if (sharedHooks->chapterFileSaved) {
                    sharedHooks->chapterFileSaved(saved);
                }
            });
            return window;
        },
        [&controller](const QVariant& value) { return chapterEditorWindowKey(controller, value); });

    auto openTranscripts = std::make_shared<OpenRequests<Tallyloom::TallyloomRequest>>(
        [](const Tallyloom::TallyloomRequest& one, const Tallyloom::TallyloomRequest& other) {
            return (!one.episodeID.isNull() && one.episodeID == other.episodeID) || one.mediaPath == other.mediaPath;
        });
    windows.registerWindow(
        kTranscriptWindowID,
        [&controller, sharedHooks, ports, openTranscripts](const QVariant& key) -> QWidget* {
            const auto request = valueOf<Tallyloom::TallyloomRequest>(key);
            if (!request) {
                return nullptr;
            }
            // The window's model is shared with the work it starts, so a transcription goes on
            // and reports by episode id after the window has closed.
            Tallyloom::ChapterGeneratorHost host{sharedHooks->runningTranscriber, sharedHooks->remoteGenerator,
                                                 sharedHooks->handleGeneratedChapters, sharedHooks->hasEditedChapters,
                                                 sharedHooks->speech};
            QWidget* window = Tallyloom::MainChapterGeneratorView::forRequest(
                                  *request, host, {ports.clipboard, ports.fileDialogs, ports.urlOpener, ports.confirm})
                                  .release();
            keepWindowTitle(*window, toolWindowTitle(controller, request->episodeID, request->mediaPath,
                                                     QStringLiteral("Tallyloom")));
            openTranscripts->add(window, *request);
            return window;
        },
        [&controller, openTranscripts](const QVariant& value) {
            return openTranscripts->canonical(transcriptWindowKey(controller, value));
        });

    auto openCutEditors = std::make_shared<OpenRequests<Snipwise::SnipwiseRequest>>(
        [](const Snipwise::SnipwiseRequest& one, const Snipwise::SnipwiseRequest& other) {
            return (!one.episodeID.isNull() && one.episodeID == other.episodeID) || one.mediaURL == other.mediaURL;
        });
    windows.registerWindow(
        kCutEditorWindowID,
        [&controller, sharedHooks, ports, openCutEditors](const QVariant& key) -> QWidget* {
            const auto request = valueOf<Snipwise::SnipwiseRequest>(key);
            if (!request) {
                return nullptr;
            }
            // The editor that saved hears why its cut could not be made, while it is open.
            auto editorModel = std::make_shared<QPointer<Snipwise::AppModel>>();
            auto handler = [sharedHooks, editorModel](const Snipwise::SnipwiseRequest& done, const QUrl& output,
                                                      const Snipwise::TimeRanges& cutRanges) {
                if (sharedHooks->handleSnipwiseExport) {
                    sharedHooks->handleSnipwiseExport(done.episodeID, output, cutRanges,
                                                      [editorModel](const QString& why) {
                                                          if (*editorModel) {
                                                              (*editorModel)->hostedSaveFailed(why);
                                                          }
                                                      });
                    return;
                }
                // Nobody takes the copy yet: leave no temporary file behind.
                qCWarning(lcWavelore) << "Wavelore cut export of"
                                      << done.episodeID.toString(QUuid::WithoutBraces).toUpper()
                                      << "was not taken over";
                QFile::remove(output.toLocalFile());
            };
            auto* view = new Snipwise::MainSnipwiseView(*request, handler, {ports.clipboard, ports.fileDialogs});
            *editorModel = view->model();
            new KeepWhileExporting(*view);
            followEpisodeChapters(*view, request->episodeID, sharedHooks);
            keepWindowTitle(*view, toolWindowTitle(controller, request->episodeID, request->mediaURL.toLocalFile(),
                                                   QStringLiteral("Snipwise")));
            openCutEditors->add(view, *request);
            return view;
        },
        [&controller, openCutEditors](const QVariant& value) {
            return openCutEditors->canonical(cutEditorWindowKey(controller, value));
        });
}

} // namespace Wavelore
