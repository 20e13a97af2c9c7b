#pragma once

#include "Wavelore/Models/LibraryEnums.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace Wavelore {

// Where a chapter of an episode came from: the chapter tag its media file came with, the
// chapter lines of its description, or the chapter service. A chapter the person adds joins the
// chapters in force and takes their origin.
enum class ChapterOrigin { file, description, generated };

QString rawValue(ChapterOrigin origin);
std::optional<ChapterOrigin> chapterOriginFromRaw(const QString& raw);

// One chapter of an episode, on the timeline of its uncut media, in whole milliseconds.
struct ListedChapter {
    QUuid id = QUuid::createUuid();
    qint64 startMs = 0;
    QString title;
    // The name of the chapter's own picture in the episode's folder; none: the default picture.
    std::optional<QString> picture;
    ChapterOrigin origin = ChapterOrigin::generated;
    // The person added it or changed its title, time or picture (or deleted it): no automatic
    // step changes or drops it from then on.
    bool edited = false;
    // Deleted by the person. It stays in the list so that nothing brings it back.
    bool deleted = false;

    friend bool operator==(const ListedChapter&, const ListedChapter&) = default;
};

// A stretch of the uncut timeline in milliseconds, start included, end not.
struct ChapterSpan {
    qint64 start = 0;
    qint64 end = 0;

    friend bool operator==(const ChapterSpan&, const ChapterSpan&) = default;
};
using ChapterRemoval = QList<ChapterSpan>;

// A chapter as the episode's cut files carry it: its start on their timeline.
struct PlacedChapter {
    QUuid id;
    qint64 startMs = 0;
    QString title;
    std::optional<QString> picture;

    friend bool operator==(const PlacedChapter&, const PlacedChapter&) = default;
};

// A chapter as an editor was shown it: its start on the timeline of the cut files and on the
// uncut one.
struct ShownChapter {
    QUuid id;
    qint64 startMs = 0;
    qint64 uncutMs = 0;

    friend bool operator==(const ShownChapter&, const ShownChapter&) = default;
};

// What an editor shows of an episode's chapters: the chapters it was given, the removal they
// were placed through, and the chapters the person deleted from its document before it was
// placed again on a changed list. Its save is read through this, never through the removal the
// list has by then, so no chapter moves off its speech.
struct ShownChapters {
    ChapterRemoval removal;
    QList<ShownChapter> chapters;
    QSet<QUuid> deleted;

    friend bool operator==(const ShownChapters&, const ShownChapters&) = default;
};

// The one chapter list of an episode and the removal its files carry. Every editor and step
// reads the chapters through the removal and writes them back onto the uncut timeline; the
// media file's chapter tag, the description's chapter lines, the transcript record's chapters
// and the served feed are made from it. A chapter a cut takes out stays in the list and comes
// back when the cut is undone.
struct EpisodeChapters {
    // In order of start (stable).
    QList<ListedChapter> chapters;
    // What the episode's audio file lacks now, on the uncut timeline: sorted, apart. The video
    // file lacks the same unless `videoRemoval` says otherwise.
    ChapterRemoval removal;
    // What the video file lacks now where that is not `removal`: a video resumes only on a key
    // frame, and one whose length differs from its sound's is not cut with it. None: the video
    // lacks what the audio does (every list stored before the video's own was kept).
    std::optional<ChapterRemoval> videoRemoval;
    // What the cuts asked for take, where the files lack more than that (a video stops before a
    // cut and resumes after it only on frames it can): chapters are measured on it, so one the
    // cuts leave long enough stays in every file. None: what the audio file lacks was asked for.
    std::optional<ChapterRemoval> askedRemoval;
    // What the kept uncut original itself lacks (a file kept once its earlier original was
    // deleted): the timeline of later cuts made from it starts after this removal.
    ChapterRemoval keptOriginalLacks;
    // Where the uncut media of the audio and of the video file ends, measured on the kept uncut
    // original when a cut was made from it: the end the chapters are placed on, which the measured
    // length of a cut file plus the removed time misses by some milliseconds. None while unknown.
    std::optional<qint64> uncutAudioEndMs;
    std::optional<qint64> uncutVideoEndMs;
    // The chapters the media came with (its tag, else its description) were taken in: they are
    // taken once, before anything of the program's own is written into the file.
    bool ownChaptersTaken = false;
    // The default picture the person chose in the chapter editor (none: no default picture);
    // until they choose, the episode's thumbnail serves.
    bool defaultPictureChosen = false;
    std::optional<QString> defaultPicture;

    // Nothing was ever put into the list.
    bool isEmpty() const;
    // Chapters the media came with are in the list (deleted ones count: they stay deleted).
    bool hasOwnChapters() const;
    // The origin whose chapters the files carry: the file's own, else the description's, else
    // the generated ones.
    ChapterOrigin originInForce() const;
    // The chapters of that origin that are not deleted, in order.
    QList<ListedChapter> inForce() const;
    // Every chapter of an origin, deleted ones included.
    QList<ListedChapter> ofOrigin(ChapterOrigin origin) const;
    // Whether the person edited, added or deleted any chapter of the origin.
    bool hasPersonEdits(ChapterOrigin origin) const;
    // The chapters in force as the cut files carry them, placed by the one rule for chapters
    // after cuts (Snipwise::ChapterParser::placeAfterCuts), measured on what the cuts asked for
    // take: a chapter the person chose stays however short a cut leaves it; `uncutEndMs` is where
    // the uncut media ends, and chapters from there on are left out. A file nothing was cut from
    // carries them as they are.
    QList<PlacedChapter> placed(std::optional<qint64> uncutEndMs) const;
    // The same through the removal of the file of that kind.
    QList<PlacedChapter> placed(MediaKind kind, std::optional<qint64> uncutEndMs) const;
    // What the file of that kind lacks.
    const ChapterRemoval& removalOf(MediaKind kind) const;
    // Takes what the video file lacks now; kept apart only where it is not what the audio lacks.
    void setVideoRemoval(const ChapterRemoval& lacks);
    // What the cuts asked for take.
    const ChapterRemoval& asked() const;
    // Takes what the cuts asked for take; kept apart only where it is not what the audio lacks.
    void setAskedRemoval(const ChapterRemoval& asked);
    // The same as an editor is shown them.
    ShownChapters shown(std::optional<qint64> uncutEndMs) const;
    // Where the uncut media of a file of that kind ends: as measured on its original where that
    // is known and fits the file's own length (`fileSeconds`, when positive), else that length and
    // what that file lacks.
    std::optional<qint64> uncutEndMs(MediaKind kind, double fileSeconds) const;
    // The names of every picture the list refers to.
    QSet<QString> pictures() const;
    // Sorts the chapters by start (stable).
    void sort();

    // Stored form (JSON); an empty list is stored as nothing.
    QByteArray toJson() const;
    // None for bytes that are no list of this form.
    static std::optional<EpisodeChapters> fromJson(const QByteArray& json);

    friend bool operator==(const EpisodeChapters&, const EpisodeChapters&) = default;
};

// A chapter as an editor hands it back: under the id it was shown with (a new id for a chapter the
// person added), its start on the timeline the editor showed.
using SavedChapter = PlacedChapter;

// How the writers change a list. Each keeps the person's edits: an automatic step never changes
// or drops an edited chapter.
namespace ChapterListEdits {

// Takes chapters from outside (the file's tag, the description, the chapter service) as the
// chapters of their origin, in place of the ones the list had of it, unless the person edited,
// added or deleted any of those: then the list stays as it is. Chapters at or after the end of
// the uncut media are left out. Gives whether the list changed.
bool takeOutside(EpisodeChapters& list, ChapterOrigin origin, QList<ListedChapter> incoming,
                 std::optional<qint64> uncutEndMs);

// A save of the chapter editor, which showed `shown`. A chapter whose time was left as shown keeps
// its uncut time (one shown at the end of a cut keeps its place inside it); one moved goes to the
// uncut time of where it was moved, read through the removal the editor showed. Changed chapters
// are marked edited; shown chapters missing from the save, and those deleted before, are deleted;
// chapters the editor was not shown (inside a cut) stay as they are. Added chapters take the
// origin in force.
void takeEditorSave(EpisodeChapters& list, const ShownChapters& shown, const QList<SavedChapter>& saved);

// An editor's document with unsaved edits, after the list or its removal changed under it: what
// the document shows from then on (its edits kept, by id and uncut time, the rest as the list is
// now), and what it was shown for its next save.
struct ReplacedEdits {
    QList<PlacedChapter> chapters;
    ShownChapters shown;
};
ReplacedEdits replacedEdits(const EpisodeChapters& list, const ShownChapters& shown,
                            const QList<SavedChapter>& document, std::optional<qint64> uncutEndMs);

// A save of the transcript window, whose chapters are the generated ones on the uncut timeline.
// With `replaced` (they were made anew by a transcription or generation the person started,
// after agreeing to replace edited chapters) they take the place of every generated chapter;
// `editedInWindow` names those the person changed since. Otherwise the save is read through what
// the window showed: only the chapters the person changed, added or deleted there
// (`editedInWindow`) change the list, so what another window or step changed since stays. Changed
// chapters are marked edited, deleted ones deleted and new ones added. Chapters at or after the
// end of the uncut media are left out.
void takeGeneratedSave(EpisodeChapters& list, const QList<SavedChapter>& saved, bool replaced,
                       const QSet<QUuid>& editedInWindow, std::optional<qint64> uncutEndMs);

} // namespace ChapterListEdits

// Moving times between the uncut timeline and the timeline of the files a removal was cut from.
namespace ChapterTimeline {


// Sorted, merged, without empty spans.
ChapterRemoval normalized(ChapterRemoval removal);
// Where an uncut time lands in the cut files; a time inside a removed span lands where the span
// ended.
qint64 toCut(const ChapterRemoval& removal, qint64 uncutMs);
// The uncut time of a time in the cut files; a time at the place of a removed span lands after
// it.
qint64 toUncut(const ChapterRemoval& removal, qint64 cutMs);
// The removal of a cut made from files that already lacked `first`, the cut's own spans being on
// the timeline of those files.
ChapterRemoval composed(const ChapterRemoval& first, const ChapterRemoval& second);
// How much the removal takes in all.
qint64 removedLength(const ChapterRemoval& removal);
// How much of [start, end) the removal takes.
qint64 removedWithin(const ChapterRemoval& removal, qint64 start, qint64 end);
// Seconds to whole milliseconds (rounded), for times that come as seconds.
qint64 milliseconds(double seconds);

} // namespace ChapterTimeline

} // namespace Wavelore
