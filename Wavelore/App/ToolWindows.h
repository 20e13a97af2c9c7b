#pragma once

#include "CuemarkKit/ChapterListHost.h"
#include "SnipwiseKit/SnipwiseRecord.h"
#include "SnipwiseKit/SnipwiseRequest.h"
#include "TallyloomKit/ChapterGenerator.h"
#include "TallyloomKit/TallyloomRequest.h"
#include "Wavelore/Views/Shared/Confirmation.h"

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>

namespace Platform::Speech {
class SpeechEngine;
}
namespace Platform {
class Clipboard;
class FileDialogs;
class UrlOpener;
} // namespace Platform

namespace Tallyloom {
class Transcriber;
}

namespace Wavelore {

class AppController;
class AppWindowRegistry;

// The identifiers under which other windows open the tool and document windows. Each takes
// an episode's id (QUuid); the transcript and cut windows also take a full request, and the
// chapter editor a file path.
inline const QString kChapterEditorWindowID = QStringLiteral("chapterEditor");
inline const QString kTranscriptWindowID = QStringLiteral("transcript");
inline const QString kCutEditorWindowID = QStringLiteral("cutEditor");

// Where the tool windows' results go. Every result names the episode by id, so it reaches the
// episode (if it still exists) whatever happened to the window meanwhile.
struct ToolWindowHooks {
    // The transcription the program already runs for an episode, handed to the window.
    std::function<Tallyloom::Transcriber*(const QUuid& episodeID)> runningTranscriber;
    // The chapter service behind the transcript window's remote generation.
    Tallyloom::ChapterGenerator::RemoteGenerator remoteGenerator;
    // Chapters saved in the transcript window, with the media file they were made for (not
    // necessarily the episode's: the window can import another file), and the window's reply.
    Tallyloom::GeneratedChaptersHandler handleGeneratedChapters;
    // Takes the cut copy (a temporary file that is the program's from then on); `refused` is told
    // why, when the cut could not be made.
    std::function<void(const QUuid& episodeID, const QUrl& outputURL, const Snipwise::TimeRanges& cutRanges,
                       std::function<void(const QString& why)> refused)>
        handleSnipwiseExport;
    // A chapter editor saved a file.
    std::function<void(const QString& path)> chapterFileSaved;
    // Where the program keeps the chapters of an episode's audio file, which a chapter editor of
    // that file shows and saves through; none for any other file.
    std::function<std::optional<Cuemark::ChapterListHost>(const QString& path)> chapterListHost;
    // The episode's chapters as they are now, on the timeline of one of its files, for the cut
    // editor's chapter panel; none when the file is not the episode's.
    std::function<std::optional<QList<Snipwise::SnipwiseChapter>>(const QUuid& episodeID, const QString& mediaPath)>
        cutEditorChapters;
    // Makes sure the episode's description's chapter lines are read and kept with it, reading a
    // description changed since on the thread pool (it runs to megabytes), so that
    // cutEditorChapters then finds them without reading the description itself.
    std::function<QCoro::Task<>(const QUuid& episodeID)> keepDescribedLines;
    // Calls `changed` whenever the episode's chapters or media files were written, for as long
    // as `context` lives.
    std::function<void(QObject* context, const QUuid& episodeID, std::function<void()> changed)> watchChapters;
    // Whether the person edited, added or deleted generated chapters of the episode, anywhere.
    std::function<bool(const QUuid& episodeID)> hasEditedChapters;
    // The recogniser the program transcribes with; none: the shared engine.
    Platform::Speech::SpeechEngine* speech = nullptr;
};

struct ToolWindowPorts {
    Platform::Clipboard& clipboard;
    Platform::FileDialogs& fileDialogs;
    Platform::UrlOpener& urlOpener;
    // The question before something the person did is replaced; none asks with a message box.
    ConfirmPrompt confirm = {};
};

// The values that tell tool windows apart, from what a caller hands in; invalid when there is
// nothing to show (an unknown or deleted episode, an episode without a sound file).
QVariant transcriptWindowKey(const AppController& controller, const QVariant& value);
QVariant cutEditorWindowKey(const AppController& controller, const QVariant& value);
QVariant chapterEditorWindowKey(const AppController& controller, const QVariant& value);

// Registers the chapter editor, the transcript window and the cut editor. The registry, the
// controller and the ports outlive every window.
void registerToolWindows(AppWindowRegistry& windows, AppController& controller, ToolWindowHooks hooks,
                         ToolWindowPorts ports);

} // namespace Wavelore
