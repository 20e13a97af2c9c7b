#pragma once

#include "TallyloomKit/ChapterGenerator.h"
#include "TallyloomKit/TallyloomRequest.h"
#include "TallyloomKit/TallyloomSegment.h"
#include "TallyloomKit/TranscriptSearch.h"
#include "TallyloomKit/Transcriber.h"

#include "BrindleKit/MediaPlayer.h"
#include "BrindleKit/PlayerMarker.h"
#include "Platform/Async/CancellationToken.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class Clipboard;
}
namespace Platform::Speech {
class SpeechEngine;
}

namespace Tallyloom {

// The model of one media file's transcript and chapters, behind the chapter-generator window
// and the episode transcript view. It shows the file's stored record when there is one and
// otherwise transcribes the file, generates chapters from the transcript, stores both and
// hands the chapters to the host.
//
// It is shared: the window holds it, and a running transcription or generation holds it too,
// so work that outlives its window still stores its record and tells the host. Main thread only.
class GenerateChapterViewModel : public QObject {
    Q_OBJECT
public:
    struct Setup {
        // The media file; none opens on the import screen (or, in the episode transcript view,
        // means the model never loads anything).
        std::optional<QString> mediaPath;
        // The host's transcription locale; none means the "transcriptLocale" setting.
        std::optional<QString> transcriptLocaleIdentifier;
        bool transcriptOnly = false;
        // A transcription the host already runs for this file; shown instead of starting one.
        QPointer<Transcriber> activeTranscriber;
        ChapterGenerator::RemoteGenerator remoteGenerator;
        // Told the chapters after each save of the record, with the media file they were made
        // for (another file may have been imported into the window since it opened), and the
        // model, which the host may tell what became of them (setFileKeepsItsChapters).
        std::function<void(const GeneratedChapters&, const QString& mediaPath, GenerateChapterViewModel& model)> onSave;
        // The host's word that the chapters shown stay out of the media file, which keeps
        // chapters of its own.
        bool fileKeepsItsChapters = false;
        // Whether the person edited, added or deleted chapters of the file (in this window or
        // elsewhere); none: only edits made here count.
        std::function<bool()> hasPersonEditedChapters;
        // Asks the person before a generation replaces chapters they edited; true goes ahead.
        // None goes ahead.
        std::function<bool()> confirmReplacingEditedChapters;
        // The player the model uses: one the host shares (episode pane), else one of its own
        // (ownPlayer when given, a fresh one otherwise).
        QPointer<Brindle::MediaPlayer> sharedPlayer;
        std::unique_ptr<Brindle::MediaPlayer> ownPlayer;
        // The recogniser of new transcriptions (nullptr: the shared engine).
        Platform::Speech::SpeechEngine* speechEngine = nullptr;
    };

    static std::shared_ptr<GenerateChapterViewModel> create(Setup setup, Platform::Clipboard& clipboard);
    ~GenerateChapterViewModel() override;

    Transcriber* transcriber() const { return m_transcriber; }
    ChapterGenerator* chapterGenerator() const { return m_chapterGenerator.get(); }
    Brindle::MediaPlayer* player() const { return m_player; }
    TranscriptSearch* search() const { return m_search.get(); }

    bool isImporting() const { return m_isImporting; }
    void setIsImporting(bool value);
    bool isShowingKeySetup() const { return m_isShowingKeySetup; }
    void setIsShowingKeySetup(bool value);

    bool transcriptOnly() const { return m_transcriptOnly; }
    const std::optional<QString>& transcriptLocaleIdentifier() const { return m_transcriptLocaleIdentifier; }
    const std::optional<QString>& mediaPath() const { return m_mediaPath; }
    bool hasRemoteGenerator() const { return bool(m_remoteGenerator); }
    // A transcription or generation started by this model is under way.
    bool isPipelineRunning() const { return m_runningPipelines > 0; }
    // The transcript or chapters hold something the record does not.
    bool hasUnsavedChanges() const { return m_unsaved; }

    // When the window's content is shown: loads the file, or asks for a key on the import screen.
    void start();
    // Shows a file: its stored record, the host's running transcription, or a new one.
    void loadMedia(const QString& mediaPath);
    // Transcribes again (transcribe true) or generates chapters from the present transcript. A
    // transcription keeps the chapters; a generation replaces them, after asking when they hold
    // the person's edits.
    void startPipeline(bool transcribe);
    // Stores the record and tells the host, when nothing runs and there is a transcript.
    void saveRecord();
    // When the window closes: saves only what this window produced or the user edited, so
    // closing never replaces stored chapters with a partial view of them.
    void saveRecordIfChanged();

    // The host's word after a save: the chapters were not written into the media file because
    // the file keeps chapters of its own. The window then says so and where to change them.
    void setFileKeepsItsChapters(bool keeps);
    // What the window says about that; none when the chapters went into the file.
    const std::optional<QString>& fileChaptersNote() const { return m_fileChaptersNote; }
    // Said while the model holds unsaved edits that it kept over a record another writer
    // replaced meanwhile; none otherwise.
    const std::optional<QString>& changedNote() const { return m_changedNote; }

    QList<Brindle::PlayerMarker> chapterMarkers() const;
    void copyTranscript();
    void copyChapters();

    // Row edits of the transcript and chapter lists.
    void setSegments(TallyloomSegments segments);
    void setChapters(TallyloomSegments chapters);

Q_SIGNALS:
    void transcriberChanged();
    void chapterGeneratorChanged();
    void isImportingChanged(bool value);
    void isShowingKeySetupChanged(bool value);
    void mediaPathChanged();
    void pipelineRunningChanged(bool running);
    // The record was written (or would have been, without a location) and the host told.
    void recordSaved();
    void fileChaptersNoteChanged();
    void changedNoteChanged();

private:
    GenerateChapterViewModel(Setup setup, Platform::Clipboard& clipboard);

    void setTranscriber(Transcriber* transcriber);
    void showOwnTranscriber(std::optional<QString> fileName, TallyloomSegments segments);
    void freshChapterGenerator();
    void cancelPipeline();
    void launchPipeline(bool transcribe);
    bool needsOwnKey() const;
    // Whether a run of the pipeline would generate chapters in place of the ones shown.
    bool wouldGenerate(bool transcribe) const;
    void pipelineStarted();
    void pipelineEnded();
    // Another writer (the application's processing) replaced the record of the file shown.
    void followSavedRecord(const QString& mediaPath);
    // The chapters to show after another writer stored `stored`: theirs, with what the person
    // changed, added or deleted here since the last save laid over them, by id and field.
    TallyloomSegments chaptersKeepingEdits(const TallyloomSegments& stored) const;
    void setChangedNote(std::optional<QString> note);
    // The record of the file shown went with its media to another place (the uncut original is
    // kept under a new name once the file is first cut): saves go where the record now is.
    void followMovedRecord(const QString& oldMediaPath, const QString& newMediaPath);

    static QCoro::Task<> runPipeline(std::shared_ptr<GenerateChapterViewModel> self, Platform::CancellationToken token,
                                     QString mediaPath, bool transcribe);
    static QCoro::Task<> decideAndRun(std::shared_ptr<GenerateChapterViewModel> self, quint64 request, bool transcribe);
    static QCoro::Task<> askForKeyIfMissing(std::shared_ptr<GenerateChapterViewModel> self);

    std::weak_ptr<GenerateChapterViewModel> m_self;
    Platform::Clipboard& m_clipboard;
    Platform::Speech::SpeechEngine* m_speechEngine;

    // The transcriber shown: one of our own, or the host's while it runs.
    QPointer<Transcriber> m_transcriber;
    std::unique_ptr<Transcriber> m_ownTranscriber;
    TallyloomSegments m_lastHostSegments;

    std::unique_ptr<ChapterGenerator> m_chapterGenerator;
    ChapterGenerator::RemoteGenerator m_remoteGenerator;
    std::unique_ptr<Brindle::MediaPlayer> m_ownPlayer;
    QPointer<Brindle::MediaPlayer> m_player;
    std::unique_ptr<TranscriptSearch> m_search;

    bool m_isImporting = false;
    bool m_isShowingKeySetup = false;
    bool m_transcriptOnly = false;
    std::optional<QString> m_transcriptLocaleIdentifier;
    std::optional<QString> m_mediaPath;
    QPointer<Transcriber> m_activeTranscriber;
    std::function<void(const GeneratedChapters&, const QString&, GenerateChapterViewModel&)> m_onSave;
    std::function<bool()> m_hasPersonEditedChapters;
    std::function<bool()> m_confirmReplacingEditedChapters;
    // Since the last save: a generation replaced the chapters, the ones the person changed, and
    // whether they changed the transcript's lines.
    bool m_chaptersReplaced = false;
    QSet<QUuid> m_editedChapterIDs;
    bool m_segmentsEdited = false;
    // The chapters as the record had them when the model last read or wrote it: what the
    // person's edits are edits of.
    TallyloomSegments m_recordChapters;
    std::optional<QString> m_changedNote;
    std::optional<QString> m_fileChaptersNote;
    bool m_savingRecord = false;

    std::optional<Platform::CancellationToken> m_pipelineToken;
    quint64 m_pipelineRequest = 0;
    int m_runningPipelines = 0;
    bool m_unsaved = false;
};

} // namespace Tallyloom
