#pragma once

#include "TallyloomKit/ChapterGenerator.h"
#include "TallyloomKit/TallyloomRequest.h"
#include "TallyloomKit/Views/GenerateChapterViewModel.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QSplitter;
class QStackedWidget;

namespace Brindle {
class MediaPlayerView;
}
namespace Platform::Speech {
class SpeechEngine;
}
namespace Platform {
class ContentUnavailableView;
class Clipboard;
class FileDialogs;
class UrlOpener;
}

namespace Tallyloom {

class APIKeySetupView;
class ChaptersView;
class TranscriptView;

// What the application gives the chapter-generator window it opens for an episode.
struct ChapterGeneratorHost {
    // The transcription the application already runs for the episode, if any.
    std::function<Transcriber*(const QUuid& episodeID)> runningTranscriber;
    // Generates chapters through the application's chapter service.
    ChapterGenerator::RemoteGenerator remoteGenerator;
    GeneratedChaptersHandler handleGeneratedChapters;
    // Whether the person edited, added or deleted chapters of the episode, anywhere.
    std::function<bool(const QUuid& episodeID)> hasEditedChapters;
    // The recogniser the application transcribes with; none: the shared engine.
    Platform::Speech::SpeechEngine* speechEngine = nullptr;
};

// The chapter-generator window: the player on top, the transcript and the chapters below, the
// sponsor switch and the key button in the toolbar; an import screen until a file is loaded.
class MainChapterGeneratorView : public QMainWindow {
    Q_OBJECT
public:
    struct Ports {
        Platform::Clipboard& clipboard;
        Platform::FileDialogs& fileDialogs;
        Platform::UrlOpener& urlOpener;
        // Asks before something the person did is replaced (parent, title, message, the action's
        // button); true goes ahead. None asks with a message box.
        std::function<bool(QWidget* parent, const QString& title, const QString& message, const QString& action)>
            confirm = {};
    };

    MainChapterGeneratorView(GenerateChapterViewModel::Setup setup, Ports ports, QWidget* parent = nullptr);
    ~MainChapterGeneratorView() override;

    // The window for an episode, reporting its chapters to the host under the episode's id.
    static std::unique_ptr<MainChapterGeneratorView> forRequest(const TallyloomRequest& request,
                                                                const ChapterGeneratorHost& host, Ports ports);
    // The model's setup for an episode's window; base supplies the rest (player, recogniser).
    static GenerateChapterViewModel::Setup setupForRequest(const TallyloomRequest& request,
                                                           const ChapterGeneratorHost& host,
                                                           GenerateChapterViewModel::Setup base = {});

    GenerateChapterViewModel* model() const { return m_model.get(); }
    QAction* detectSponsorsAction() const { return m_detectSponsors; }
    QAction* apiKeyAction() const { return m_apiKey; }
    Platform::ContentUnavailableView* importView() const { return m_importView; }
    TranscriptView* transcriptView() const { return m_transcriptView; }
    ChaptersView* chaptersView() const { return m_chaptersView; }
    Brindle::MediaPlayerView* playerView() const { return m_playerView; }
    APIKeySetupView* keySetupView() const { return m_keySetup; }
    // The import screen or the split view.
    QWidget* currentContent() const;

    // The file types the importer offers.
    static QStringList importNameFilters();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void bindTranscriber();
    void refresh();
    void refreshMarkers();
    void showKeySetup(bool show);
    void runImporter(bool importing);

    std::shared_ptr<GenerateChapterViewModel> m_model;
    Platform::FileDialogs& m_fileDialogs;
    Platform::UrlOpener& m_urlOpener;
    bool m_started = false;
    QAction* m_detectSponsors;
    QAction* m_apiKey;
    QStackedWidget* m_content;
    Platform::ContentUnavailableView* m_importView;
    QSplitter* m_split;
    Brindle::MediaPlayerView* m_playerView;
    TranscriptView* m_transcriptView;
    ChaptersView* m_chaptersView;
    QPointer<APIKeySetupView> m_keySetup;
    QMetaObject::Connection m_fileNameConnection;
    QMetaObject::Connection m_chaptersConnection;
};

} // namespace Tallyloom
