#pragma once

#include "TallyloomKit/TallyloomSegment.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QProgressBar;

namespace Brindle {
class MediaPlayer;
}
namespace Platform {
class ContentUnavailableView;
class Clipboard;
}

namespace Tallyloom {

class GenerateChapterViewModel;
class SearchableSegmentList;
class Transcriber;

// The transcript beside the application's player: the stored transcript of the episode's file,
// or the lines of the transcription the application runs for it, re-timed onto the file the
// player plays (which may have had stretches cut out). It never transcribes, generates or
// stores anything itself.
class PlaybackTranscriptView : public QWidget {
    Q_OBJECT
public:
    // mediaPath: the file whose record holds the transcript (the uncut original when one is
    // kept); cuts: the stretches removed from the played file, in that file's uncut seconds;
    // uncutEnd: where the uncut media ends, when known, so that its last line can outlast a cut.
    PlaybackTranscriptView(std::optional<QString> mediaPath, Brindle::MediaPlayer* player,
                           QPointer<Transcriber> runningTranscriber, QList<CutRange> cuts,
                           std::optional<double> uncutEnd, Platform::Clipboard& clipboard,
                           QWidget* parent = nullptr);
    ~PlaybackTranscriptView() override;

    // What the empty view says when no transcript can appear by itself (the host knows why, and
    // what the person can do); by default it says one will appear once the episode is transcribed.
    void setNoTranscriptText(const QString& title, const QString& description);

    GenerateChapterViewModel* model() const { return m_model.get(); }
    SearchableSegmentList* list() const { return m_list; }
    QProgressBar* progressBar() const { return m_progress; }
    Platform::ContentUnavailableView* noTranscript() const { return m_noTranscript; }

private:
    void followRunningTranscriber();
    // Shows the stored record's lines, re-timed onto the played file.
    void followStoredRecord();
    void refresh();

    std::shared_ptr<GenerateChapterViewModel> m_model;
    std::optional<QString> m_mediaPath;
    QPointer<Transcriber> m_running;
    QList<CutRange> m_cuts;
    std::optional<double> m_uncutEnd;
    QProgressBar* m_progress;
    SearchableSegmentList* m_list;
    Platform::ContentUnavailableView* m_noTranscript;
};

} // namespace Tallyloom
