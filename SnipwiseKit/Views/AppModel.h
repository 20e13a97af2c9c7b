#pragma once

#include "BrindleKit/MediaPlayer.h"
#include "BrindleKit/PlayerMarker.h"
#include "BrindleKit/PlayerRange.h"
#include "SnipwiseKit/SnipwiseRecord.h"
#include "SnipwiseKit/SponsorCategory.h"
#include "SnipwiseKit/TimeRange.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class Clipboard;
class FileDialogs;
} // namespace Platform

namespace Snipwise {

// What a host receives after a hosted export: the new file (a temporary file that the host
// now owns) and the ranges that left the source to make it (wider than the segments in a video,
// which resumes only on a key frame). The record beside the source keeps the segments as asked.
using ExportCallback = std::function<void(const QUrl& outputURL, const TimeRanges& cutRanges)>;

// The outside services the cut editor uses; they outlive every editor.
struct SnipwisePorts {
    Platform::Clipboard& clipboard;
    Platform::FileDialogs& fileDialogs;
};

// The state and the work behind the cut editor: one media file, its chapters, its skip segments,
// the enabled categories, a status line and a player. With an export callback the editor is
// hosted (the host owns the file and receives the cut copy); without one it stands alone and
// exports to a file the user picks. Main thread only. Setters skip equal values, except those
// of the segment and chapter lists, which notify on every assignment.
class AppModel : public QObject {
    Q_OBJECT
public:
    // `platformPlayer` replaces Qt Multimedia under the player (tests pass a fake).
    explicit AppModel(SnipwisePorts ports, std::unique_ptr<Brindle::PlatformPlayer> platformPlayer = nullptr,
                      QObject* parent = nullptr);
    ~AppModel() override;

    const QString& input() const { return m_input; }
    void setInput(const QString& input);
    const QList<SnipwiseSegment>& segments() const { return m_segments; }
    void setSegments(QList<SnipwiseSegment> segments);
    const QList<SnipwiseChapter>& chapters() const { return m_chapters; }
    void setChapters(QList<SnipwiseChapter> chapters);
    const SponsorCategorySet& enabledCategories() const { return m_enabledCategories; }
    void setEnabledCategories(const SponsorCategorySet& categories);
    bool showInspector() const { return m_showInspector; }
    void setShowInspector(bool show);
    const std::optional<QUrl>& mediaURL() const { return m_mediaURL; }
    void setMediaURL(const std::optional<QUrl>& url);
    const std::optional<double>& mediaDuration() const { return m_mediaDuration; }
    bool isFetching() const { return m_isFetching; }
    bool isExporting() const { return m_isExporting; }
    const std::optional<QString>& status() const { return m_status; }
    void setStatus(const std::optional<QString>& status);

    Brindle::MediaPlayer& player() const { return *m_player; }
    // A callback makes the editor hosted.
    void setOnExport(ExportCallback callback) { m_onExport = std::move(callback); }
    bool isHosted() const { return bool(m_onExport); }
    const QString& chapterText() const { return m_chapterText; }
    void setChapterText(const QString& text) { m_chapterText = text; }

    // Loads the file given at construction and imports the given chapter text.
    void loadInitialMedia();
    // Loads a file into the player; its duration, the chapter segments and (hosted) the stored
    // record or a fetch follow once the current work of the caller is done.
    void loadMedia(const QUrl& url);
    // Asks for an MP3 or MP4 file and loads it.
    void openMedia();
    void importChapters(const QString& text);
    // Hosted: the host's chapters of the file as they are now (renamed, retimed, or chosen by the
    // person elsewhere) take the place of those shown when they differ from what the host said
    // last, so chapters the person pasted here stay until the episode's own change; the segments
    // stay as they are. Nothing changes while an export runs.
    void followChapters(QList<SnipwiseChapter> chapters);
    // Derives the sponsor segments of the chapters again, keeping the user's choice for every
    // chapter segment whose start did not change. Gives the number of chapter segments.
    int applyChapterSponsors();
    // The chapters as they will be in the cut file.
    QList<SnipwiseChapter> updatedChapters() const;
    // Puts the chapter text of `updatedChapters` on the clipboard; false when there is none.
    bool copyUpdatedChapters();
    // The inspector's copy: copies and says in the status line whether anything was copied.
    void copyUpdatedChaptersReporting();
    // The time the cuts take out of the file: only what lies within it once its duration is known.
    double totalCutDuration() const;
    TimeRanges currentCutRanges() const;
    // What the cuts take out of the file, as they fall on it: nothing before its start, and once
    // its duration is known nothing past its end (a range wholly beyond it is none). After a save,
    // while the segments are the ones saved, what the save really took (a video resumes only on a
    // key frame).
    TimeRanges cutRangesInFile() const;

    bool canFetch() const;
    bool canExport() const;
    // Fetches the segments of the video in `input`; does nothing while `canFetch` is false.
    void startFetch();
    void setCategory(SponsorCategory category, bool enabled);
    void setAllSegments(bool enabled);
    // One segment's tick, by its id.
    void setSegmentEnabled(const QString& segmentID, bool enabled);
    // Whether the segments may change now: not while an export runs, so that what is shown is
    // what is being cut.
    bool canEdit() const { return !m_isExporting; }

    QList<Brindle::PlayerMarker> chapterMarkers() const;
    QList<Brindle::PlayerRange> segmentRanges() const;

    // Writes the file with the enabled segments cut out: hosted, to a new file beside the source
    // that goes to the host; standalone, to a file the user picks.
    void startExport();
    // Hosted: the host could not put a saved cut in place of its file (`why` says what stood in
    // the way). The status line says so and that saving again cuts the file as it is then; the
    // segments stay as they are, ready to be saved again.
    void hostedSaveFailed(const QString& why);

    // Texts of the segment toolbar and the inspector.
    QString cutCountText() const;
    QString removedText() const;
    // None while the duration is unknown.
    std::optional<QString> remainingText() const;
    // None when no chapter is lost to the cuts.
    std::optional<QString> removedChaptersText() const;

Q_SIGNALS:
    void inputChanged();
    void segmentsChanged();
    void chaptersChanged();
    void enabledCategoriesChanged();
    void showInspectorChanged();
    void mediaURLChanged();
    void mediaDurationChanged();
    void isFetchingChanged();
    void isExportingChanged();
    void statusChanged();

private:
    void setMediaDuration(const std::optional<double>& duration);
    void setIsFetching(bool fetching);
    void setIsExporting(bool exporting);
    // Loads a file as loadMedia does, keeping the status line.
    void loadFile(const QUrl& url);
    // Hosted only: after the host moved the record of the editor's file to another file, the
    // editor goes on from that file.
    void followMovedMedia(const QString& source, const QString& target);
    // Hosted only: the record of what was cut, beside the file it was cut from.
    void persistRecord(const SnipwiseRecord& record, const QString& mediaPath);
    // The cut ranges that leave the file: what the last save took while its segments stand.
    TimeRanges rangesLeavingFile() const;

    static QCoro::Task<> finishLoad(QPointer<AppModel> self, QUrl url, quint64 generation);
    static QCoro::Task<> runFetch(QPointer<AppModel> self, QString input);
    static QCoro::Task<> runExport(QPointer<AppModel> self, QString source, QString output, SnipwiseRecord snapshot,
                                   bool hosted);

    SnipwisePorts m_ports;
    std::unique_ptr<Brindle::MediaPlayer> m_player;
    QString m_input;
    QList<SnipwiseSegment> m_segments;
    QList<SnipwiseChapter> m_chapters;
    // What the host last said the episode's chapters are, once it said anything.
    std::optional<QList<SnipwiseChapter>> m_followedChapters;
    SponsorCategorySet m_enabledCategories;
    bool m_showInspector = true;
    std::optional<QUrl> m_mediaURL;
    std::optional<double> m_mediaDuration;
    bool m_isFetching = false;
    bool m_isExporting = false;
    std::optional<QString> m_status;
    ExportCallback m_onExport;
    // The cuts of the last hosted save of the file and what they took out of it.
    struct SavedCut {
        TimeRanges asked;
        TimeRanges removed;
    };
    std::optional<SavedCut> m_savedCut;
    QString m_chapterText;
    // Each load counts up, so that a load overtaken by a later one applies nothing.
    quint64 m_loadGeneration = 0;
    // From a load until its duration and segments are in; no export starts meanwhile, because
    // the load's end rewrites the segments.
    bool m_isLoading = false;
    // The file the editor's record moved to during an export, loaded once the export has ended.
    std::optional<QUrl> m_movedTo;
};

} // namespace Snipwise
