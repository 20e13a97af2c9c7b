/*
 * Keeps an episode's chapters on the uncut timeline and works out where they fall in the audio or
 * video file after cuts. Chapters enter through takeOutside, takeEditorSave or takeGeneratedSave;
 * placed and shown read out those of the origin in force, and an editor's save is translated back
 * with the removal kept in ShownChapters. The ChapterTimeline conversions need removals that are
 * sorted and apart, which normalized produces. Chapters must stay in start order too, so each
 * writer that changes the list ends with sort. toJson and fromJson store the list, and a malformed
 * document is refused as a whole.
 */
#include "Wavelore/Models/EpisodeChapters.h"

#include "SnipwiseKit/ChapterParser.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Wavelore {

namespace {

using Json = nlohmann::json;

Json spansJson(const ChapterRemoval& removal)
{
    Json spans = Json::array();
    for (const ChapterSpan& span : removal) {
        spans.push_back(Json::array({span.start, span.end}));
    }
    return spans;
}

// None means the JSON has the wrong shape, while an empty array gives an empty removal. Only the
// shape is checked here: a pair such as [500, 200] passes and is then dropped by normalized, and
// overlapping pairs are merged.
std::optional<ChapterRemoval> spansFrom(const Json& json)
{
    if (!json.is_array()) {
        return std::nullopt;
    }
    ChapterRemoval removal;
    for (const Json& span : json) {
        if (!span.is_array() || span.size() != 2 || !span[0].is_number_integer() || !span[1].is_number_integer()) {
            return std::nullopt;
        }
        removal.append({span[0].get<qint64>(), span[1].get<qint64>()});
    }
    return ChapterTimeline::normalized(removal);
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Throws a Json::exception when the value is not a string, so callers belong inside the try block
// of fromJson.
QString text(const Json& json)
{
    return QString::fromStdString(json.get<std::string>());
}

} // namespace

// These words are the stored form of the origin. Changing one makes fromJson refuse the lists
// already stored with it.
QString rawValue(ChapterOrigin origin)
{
    switch (origin) {
    case ChapterOrigin::file:
        return QStringLiteral("file");
    case ChapterOrigin::description:
        return QStringLiteral("description");
    case ChapterOrigin::generated:
        break;
    }
    return QStringLiteral("generated");
}

// Compares against rawValue, so the two directions cannot drift apart. An origin added to the enum
// must join this list as well, or its stored word gives none.
std::optional<ChapterOrigin> chapterOriginFromRaw(const QString& raw)
{
    for (const ChapterOrigin origin : {ChapterOrigin::file, ChapterOrigin::description, ChapterOrigin::generated}) {
        if (rawValue(origin) == raw) {
            return origin;
        }
    }
    return std::nullopt;
}

// toJson stores nothing when this holds, so a field left out here is lost if it is the only one
// set. defaultPicture is not asked about because it counts only once defaultPictureChosen is true.
bool EpisodeChapters::isEmpty() const
{
    return chapters.isEmpty() && removal.isEmpty() && !videoRemoval && !askedRemoval && keptOriginalLacks.isEmpty() &&
           !ownChaptersTaken && !defaultPictureChosen && !uncutAudioEndMs && !uncutVideoEndMs;
}

bool EpisodeChapters::hasOwnChapters() const
{
    return std::any_of(chapters.begin(), chapters.end(),
                       [](const ListedChapter& chapter) { return chapter.origin != ChapterOrigin::generated; });
}

// Deleted chapters count here. If the person deletes all the chapters from the file, that origin
// stays in force and inForce gives an empty list, instead of the description's chapters stepping
// in.
ChapterOrigin EpisodeChapters::originInForce() const
{
    for (const ChapterOrigin origin : {ChapterOrigin::file, ChapterOrigin::description}) {
        if (std::any_of(chapters.begin(), chapters.end(),
                        [origin](const ListedChapter& chapter) { return chapter.origin == origin; })) {
            return origin;
        }
    }
    return ChapterOrigin::generated;
}

QList<ListedChapter> EpisodeChapters::inForce() const
{
    const ChapterOrigin origin = originInForce();
    QList<ListedChapter> live;
    for (const ListedChapter& chapter : chapters) {
        if (chapter.origin == origin && !chapter.deleted) {
            live.append(chapter);
        }
    }
    return live;
}

QList<ListedChapter> EpisodeChapters::ofOrigin(ChapterOrigin origin) const
{
    QList<ListedChapter> found;
    for (const ListedChapter& chapter : chapters) {
        if (chapter.origin == origin) {
            found.append(chapter);
        }
    }
    return found;
}

// Both flags are tested because fromJson reads them independently, so a stored chapter can be
// deleted without being marked edited.
bool EpisodeChapters::hasPersonEdits(ChapterOrigin origin) const
{
    return std::any_of(chapters.begin(), chapters.end(), [origin](const ListedChapter& chapter) {
        return chapter.origin == origin && (chapter.edited || chapter.deleted);
    });
}

QList<PlacedChapter> EpisodeChapters::placed(std::optional<qint64> uncutEndMs) const
{
    return placed(MediaKind::audio, uncutEndMs);
}

// The reference points into this object: it does not outlive it, and changing or resetting the
// removal it came from changes or ends what it refers to.
const ChapterRemoval& EpisodeChapters::removalOf(MediaKind kind) const
{
    return kind == MediaKind::video && videoRemoval ? *videoRemoval : removal;
}

// Compares with `removal` as it is at this moment, so when both change, `removal` has to be set
// first. Otherwise a video that matched the old value would be stored as none and would then
// follow the new one.
void EpisodeChapters::setVideoRemoval(const ChapterRemoval& lacks)
{
    const ChapterRemoval normalized = ChapterTimeline::normalized(lacks);
    videoRemoval = normalized == removal ? std::nullopt : std::optional<ChapterRemoval>(normalized);
}

const ChapterRemoval& EpisodeChapters::asked() const
{
    return askedRemoval ? *askedRemoval : removal;
}

// As with setVideoRemoval, the comparison is with the current `removal`, which therefore has to be
// up to date before this call.
void EpisodeChapters::setAskedRemoval(const ChapterRemoval& asked)
{
    const ChapterRemoval normalized = ChapterTimeline::normalized(asked);
    askedRemoval = normalized == removal ? std::nullopt : std::optional<ChapterRemoval>(normalized);
}

QList<PlacedChapter> EpisodeChapters::placed(MediaKind kind, std::optional<qint64> uncutEndMs) const
{
    const QList<ListedChapter> live = inForce();
    // Only the removal of this kind of file decides: an audio file can have cuts while the video,
    // with an empty removal of its own, still takes this path.
    if (removalOf(kind).isEmpty()) {
        // Nothing was cut from the file: it carries the chapters as they are, up to its end.
        QList<PlacedChapter> asTheyAre;
        // Stopping at the first chapter past the end is right only because the chapters are in
        // start order.
        for (const ListedChapter& chapter : live) {
            if (uncutEndMs && chapter.startMs >= *uncutEndMs) {
                break;
            }
            asTheyAre.append({chapter.id, chapter.startMs, chapter.title, chapter.picture});
        }
        return asTheyAre;
    }
    QList<Snipwise::ChapterParser::ChapterToPlace> toPlace;
    // One entry for each live chapter in the same order, so that an index given back by
    // placeAfterCuts also fits `live`. Skipping a chapter here would attach titles and pictures to
    // the wrong starts.
    for (const ListedChapter& chapter : live) {
        toPlace.append({chapter.startMs, chapter.edited});
    }
    const auto spansOf = [](const ChapterRemoval& removal) {
        QList<Snipwise::ChapterParser::CutSpan> spans;
        for (const ChapterSpan& span : removal) {
            spans.append({span.start, span.end});
        }
        return spans;
    };
    QList<PlacedChapter> placed;
    for (const auto& [index, startMs] :
         Snipwise::ChapterParser::placeAfterCuts(toPlace, spansOf(removalOf(kind)), spansOf(asked()), uncutEndMs)) {
        const ListedChapter& chapter = live[index];
        placed.append({chapter.id, startMs, chapter.title, chapter.picture});
    }
    return placed;
}

// Without a usable file length the measured end is all there is, and it may be none. With one, say
// 3000.2 s and 600000 ms removed, the sum is 3600200; a measured end of 3600000 is 200 ms away and
// is preferred. From 500 ms apart on, the sum is taken.
std::optional<qint64> EpisodeChapters::uncutEndMs(MediaKind kind, double fileSeconds) const
{
    const std::optional<qint64>& measured = kind == MediaKind::video ? uncutVideoEndMs : uncutAudioEndMs;
    // Written as a negated comparison so that NaN, for which every ordering comparison is false,
    // lands here along with zero and negative lengths.
    if (!(fileSeconds > 0) || !std::isfinite(fileSeconds)) {
        return measured;
    }
    const qint64 summed = ChapterTimeline::milliseconds(fileSeconds) + ChapterTimeline::removedLength(removalOf(kind));
    // A file of another length than the original was measured for (one fetched or imported
    // anew since) has its own end.
    constexpr qint64 kSameMediaSlackMs = 500;
    return measured && std::abs(*measured - summed) < kSameMediaSlackMs ? *measured : summed;
}

// Records the audio removal together with the starts placed through it, since a later save has to
// be translated with that same pair. `deleted` starts empty; replacedEdits fills it.
ShownChapters EpisodeChapters::shown(std::optional<qint64> uncutEndMs) const
{
    ShownChapters shown{removal, {}, {}};
    // A placed chapter carries only its start in the cut file, so its uncut start is looked up
    // again by id.
    QHash<QUuid, qint64> uncut;
    for (const ListedChapter& chapter : chapters) {
        uncut.insert(chapter.id, chapter.startMs);
    }
    for (const PlacedChapter& chapter : placed(uncutEndMs)) {
        shown.chapters.append({chapter.id, chapter.startMs, uncut.value(chapter.id)});
    }
    return shown;
}

// Pictures of deleted chapters and of origins not in force are included, because those chapters
// are still in the list.
QSet<QString> EpisodeChapters::pictures() const
{
    QSet<QString> names;
    for (const ListedChapter& chapter : chapters) {
        if (chapter.picture) {
            names.insert(*chapter.picture);
        }
    }
    if (defaultPictureChosen && defaultPicture) {
        names.insert(*defaultPicture);
    }
    return names;
}

// placed stops at the first chapter past the end, so it depends on this order. Chapters with the
// same start keep their relative order.
void EpisodeChapters::sort()
{
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const ListedChapter& a, const ListedChapter& b) { return a.startMs < b.startMs; });
}

QByteArray EpisodeChapters::toJson() const
{
    if (isEmpty()) {
        return {};
    }
    Json list = Json::array();
    for (const ListedChapter& chapter : chapters) {
        Json entry = {{"id", utf8(chapter.id.toString(QUuid::WithoutBraces).toUpper())},
                      {"start", chapter.startMs},
                      {"title", utf8(chapter.title)},
                      {"origin", utf8(rawValue(chapter.origin))},
                      {"edited", chapter.edited},
                      {"deleted", chapter.deleted}};
        if (chapter.picture) {
            entry["picture"] = utf8(*chapter.picture);
        }
        list.push_back(std::move(entry));
    }
    Json document = {{"chapters", std::move(list)},
                     {"removal", spansJson(removal)},
                     {"keptOriginalLacks", spansJson(keptOriginalLacks)},
                     {"ownChaptersTaken", ownChaptersTaken},
                     {"defaultPictureChosen", defaultPictureChosen}};
    // The optional fields are written only when set. fromJson reads a missing key as none, which
    // for the two removals means "the same as `removal`" and not "nothing removed".
    if (defaultPicture) {
        document["defaultPicture"] = utf8(*defaultPicture);
    }
    if (videoRemoval) {
        document["videoRemoval"] = spansJson(*videoRemoval);
    }
    if (askedRemoval) {
        document["askedRemoval"] = spansJson(*askedRemoval);
    }
    if (uncutAudioEndMs) {
        document["uncutAudioEnd"] = *uncutAudioEndMs;
    }
    if (uncutVideoEndMs) {
        document["uncutVideoEnd"] = *uncutVideoEndMs;
    }
    return QByteArray::fromStdString(document.dump());
}

std::optional<EpisodeChapters> EpisodeChapters::fromJson(const QByteArray& json)
{
    // The counterpart of toJson, which stores an empty list as no bytes. This is a valid list,
    // unlike the none given for malformed input.
    if (json.isEmpty()) {
        return EpisodeChapters{};
    }
    // With exceptions switched off, a syntax error gives a discarded value, which is not an object
    // and so fails the next check.
    const Json document = Json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (!document.is_object() || !document.contains("chapters") || !document["chapters"].is_array()) {
        return std::nullopt;
    }
    EpisodeChapters read;
    // Catches wrong types and missing required keys, which at, get and value report by throwing.
    try {
        for (const Json& entry : document["chapters"]) {
            ListedChapter chapter;
            chapter.id = QUuid::fromString(text(entry.at("id")));
            chapter.startMs = entry.at("start").get<qint64>();
            chapter.title = text(entry.at("title"));
            const std::optional<ChapterOrigin> origin = chapterOriginFromRaw(text(entry.at("origin")));
            // One bad entry refuses the whole document, so a list is not quietly read with
            // chapters missing.
            if (chapter.id.isNull() || !origin || chapter.startMs < 0) {
                return std::nullopt;
            }
            chapter.origin = *origin;
            chapter.edited = entry.value("edited", false);
            chapter.deleted = entry.value("deleted", false);
            if (entry.contains("picture")) {
                chapter.picture = text(entry["picture"]);
            }
            read.chapters.append(std::move(chapter));
        }
        // A missing key counts as an empty removal, while a key holding something other than an
        // array of integer pairs refuses the document.
        const auto removal = spansFrom(document.value("removal", Json::array()));
        const auto lacks = spansFrom(document.value("keptOriginalLacks", Json::array()));
        if (!removal || !lacks) {
            return std::nullopt;
        }
        read.removal = *removal;
        read.keptOriginalLacks = *lacks;
        if (document.contains("videoRemoval")) {
            const auto videoLacks = spansFrom(document["videoRemoval"]);
            if (!videoLacks) {
                return std::nullopt;
            }
            read.videoRemoval = *videoLacks;
        }
        if (document.contains("askedRemoval")) {
            const auto asked = spansFrom(document["askedRemoval"]);
            if (!asked) {
                return std::nullopt;
            }
            read.askedRemoval = *asked;
        }
        read.ownChaptersTaken = document.value("ownChaptersTaken", false);
        read.defaultPictureChosen = document.value("defaultPictureChosen", false);
        if (document.contains("defaultPicture")) {
            read.defaultPicture = text(document["defaultPicture"]);
        }
        // Pairs each key with the field it fills, so both ends go through the same check. Zero or
        // a negative end refuses the document; an absent key leaves the field at none.
        for (const auto& [key, end] :
             {std::pair{"uncutAudioEnd", &read.uncutAudioEndMs}, std::pair{"uncutVideoEnd", &read.uncutVideoEndMs}}) {
            if (document.contains(key)) {
                const qint64 value = document.at(key).get<qint64>();
                if (value <= 0) {
                    return std::nullopt;
                }
                *end = value;
            }
        }
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    // The order in the document is not relied on, as the other methods need the chapters sorted by
    // start.
    read.sort();
    return read;
}

namespace ChapterListEdits {

namespace {

// The end itself is outside: with an end of 60000, a start of 59999 passes and 60000 does not. An
// unknown end sets no upper limit, but a negative start still fails.
bool beforeEnd(qint64 startMs, std::optional<qint64> uncutEndMs)
{
    return startMs >= 0 && (!uncutEndMs || startMs < *uncutEndMs);
}

// A deleted chapter is not found, and -1 is the answer for it as for an unknown id. Callers thus
// neither edit nor revive a deleted entry.
qsizetype indexOf(const EpisodeChapters& list, const QUuid& id, ChapterOrigin origin)
{
    for (qsizetype i = 0; i < list.chapters.size(); ++i) {
        const ListedChapter& chapter = list.chapters[i];
        if (chapter.id == id && chapter.origin == origin && !chapter.deleted) {
            return i;
        }
    }
    return -1;
}

// Changes a chapter to what was saved; marks it edited when anything changed.
void change(ListedChapter& chapter, qint64 startMs, const SavedChapter& saved)
{
    // A chapter saved unchanged must not be marked: a single edited one makes hasPersonEdits true,
    // and takeOutside would then stop refreshing that origin.
    if (chapter.startMs != startMs || chapter.title != saved.title || chapter.picture != saved.picture) {
        chapter.startMs = startMs;
        chapter.title = saved.title;
        chapter.picture = saved.picture;
        chapter.edited = true;
    }
}

// A new chapter of the list; an id the list already uses elsewhere is not taken twice.
ListedChapter added(const EpisodeChapters& list, const SavedChapter& saved, qint64 startMs, ChapterOrigin origin,
                    bool edited)
{
    // Looks through all origins and deleted chapters too, since ids are used as keys across the
    // whole list, for instance in shown.
    const bool taken = std::any_of(list.chapters.begin(), list.chapters.end(),
                                   [&saved](const ListedChapter& chapter) { return chapter.id == saved.id; });
    ListedChapter chapter;
    chapter.id = saved.id.isNull() || taken ? QUuid::createUuid() : saved.id;
    chapter.startMs = startMs;
    chapter.title = saved.title;
    chapter.picture = saved.picture;
    chapter.origin = origin;
    chapter.edited = edited;
    return chapter;
}

// An id that indexOf does not find changes nothing, so callers may pass ids that are already
// deleted or never reached the list.
void markDeleted(EpisodeChapters& list, const QUuid& id, ChapterOrigin origin)
{
    const qsizetype index = indexOf(list, id, origin);
    if (index >= 0) {
        list.chapters[index].deleted = true;
        list.chapters[index].edited = true;
    }
}

} // namespace

bool takeOutside(EpisodeChapters& list, ChapterOrigin origin, QList<ListedChapter> incoming,
                 std::optional<qint64> uncutEndMs)
{
    if (list.hasPersonEdits(origin)) {
        return false;
    }
    incoming.removeIf([&](const ListedChapter& chapter) { return !beforeEnd(chapter.startMs, uncutEndMs); });
    // Clears whatever flags came in. An edited flag left standing would make the next takeOutside
    // for this origin refuse.
    for (ListedChapter& chapter : incoming) {
        chapter.origin = origin;
        chapter.edited = false;
        chapter.deleted = false;
    }
    // The stored chapters are in start order, so the incoming ones must be too before the two are
    // compared position by position.
    std::stable_sort(incoming.begin(), incoming.end(),
                     [](const ListedChapter& a, const ListedChapter& b) { return a.startMs < b.startMs; });
    const QList<ListedChapter> before = list.ofOrigin(origin);
    // Ids are left out of the comparison, so the same chapters arriving under new ids count as
    // unchanged. The list then keeps its old ids, and editors that hold them still find their
    // chapters.
    const auto sameChapters = [](const QList<ListedChapter>& one, const QList<ListedChapter>& other) {
        return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                          [](const ListedChapter& a, const ListedChapter& b) {
                              return a.startMs == b.startMs && a.title == b.title && a.picture == b.picture;
                          });
    };
    if (sameChapters(before, incoming)) {
        return false;
    }
    list.chapters.removeIf([origin](const ListedChapter& chapter) { return chapter.origin == origin; });
    list.chapters.append(incoming);
    list.sort();
    return true;
}

void takeEditorSave(EpisodeChapters& list, const ShownChapters& shown, const QList<SavedChapter>& saved)
{
    const ChapterOrigin origin = list.originInForce();
    QHash<QUuid, ShownChapter> wasShown;
    for (const ShownChapter& chapter : shown.chapters) {
        wasShown.insert(chapter.id, chapter);
    }
    QSet<QUuid> kept;
    for (const SavedChapter& chapter : saved) {
        const auto shownAs = wasShown.constFind(chapter.id);
        // toUncut cannot recover a place inside a cut. With [10000, 20000) removed, a chapter at
        // uncut 15000 shown at 10000 would come back as 20000, so an untouched start takes its
        // recorded uncut time instead.
        const bool leftInPlace = shownAs != wasShown.constEnd() && shownAs->startMs == chapter.startMs;
        const qint64 uncutMs =
            leftInPlace ? shownAs->uncutMs : ChapterTimeline::toUncut(shown.removal, chapter.startMs);
        kept.insert(chapter.id);
        const qsizetype index = indexOf(list, chapter.id, origin);
        // Reached for a chapter the person added, and for one that was deleted from the list in
        // the meantime; in the second case `added` finds the id in use and gives a new one.
        if (index < 0) {
            list.chapters.append(added(list, chapter, uncutMs, origin, true));
        } else {
            change(list.chapters[index], uncutMs, chapter);
        }
    }
    // Walks what was shown, not the whole list, so a chapter that a cut hid from the editor is not
    // mistaken for a deleted one.
    for (const ShownChapter& chapter : shown.chapters) {
        if (!kept.contains(chapter.id)) {
            markDeleted(list, chapter.id, origin);
        }
    }
    for (const QUuid& id : shown.deleted) {
        if (!kept.contains(id)) {
            markDeleted(list, id, origin);
        }
    }
    list.sort();
}

// Runs the document as a save on a copy and reads the copy back; `list` itself is not changed. A
// chapter added but not yet saved appears in the returned `shown` with its uncut time, and the
// real save later adds it at that time if it was not moved.
ReplacedEdits replacedEdits(const EpisodeChapters& list, const ShownChapters& shown,
                            const QList<SavedChapter>& document, std::optional<qint64> uncutEndMs)
{
    EpisodeChapters withEdits = list;
    takeEditorSave(withEdits, shown, document);
    ReplacedEdits replaced{withEdits.placed(uncutEndMs), withEdits.shown(uncutEndMs)};
    // What the person deleted is not in the document any more, nor in what it shows: its next
    // save deletes it from the list too.
    QSet<QUuid> inDocument;
    for (const SavedChapter& chapter : document) {
        inDocument.insert(chapter.id);
    }
    // Deletions from earlier calls are carried over first, because shown() on the copy leaves this
    // set empty. Without this, a second change under the same document would forget them.
    replaced.shown.deleted = shown.deleted;
    for (const ShownChapter& chapter : shown.chapters) {
        if (!inDocument.contains(chapter.id)) {
            replaced.shown.deleted.insert(chapter.id);
        }
    }
    return replaced;
}

// The starts in `saved` are already uncut times, so unlike takeEditorSave nothing is translated
// here.
void takeGeneratedSave(EpisodeChapters& list, const QList<SavedChapter>& saved, bool replaced,
                       const QSet<QUuid>& editedInWindow, std::optional<qint64> uncutEndMs)
{
    constexpr ChapterOrigin origin = ChapterOrigin::generated;
    if (replaced) {
        // The old chapters go before the new ones are added: `added` would see their ids as taken
        // and give saved chapters that reuse them new ids. Chapters of the other origins stay.
        list.chapters.removeIf([](const ListedChapter& chapter) { return chapter.origin == origin; });
        for (const SavedChapter& chapter : saved) {
            if (beforeEnd(chapter.startMs, uncutEndMs)) {
                list.chapters.append(
                    added(list, chapter, chapter.startMs, origin, editedInWindow.contains(chapter.id)));
            }
        }
        list.sort();
        return;
    }
    QSet<QUuid> inWindow;
    for (const SavedChapter& chapter : saved) {
        inWindow.insert(chapter.id);
        // A chapter not changed in the window is skipped even if it differs from the list, because
        // the list may hold a newer change made elsewhere.
        if (!editedInWindow.contains(chapter.id)) {
            continue;
        }
        const qsizetype index = indexOf(list, chapter.id, origin);
        if (index >= 0) {
            change(list.chapters[index], chapter.startMs, chapter);
        } else if (beforeEnd(chapter.startMs, uncutEndMs)) {
            list.chapters.append(added(list, chapter, chapter.startMs, origin, true));
        }
    }
    // An id that was touched in the window but is absent from the save was deleted there. If it
    // was also added there, the list never had it and markDeleted does nothing.
    for (const QUuid& id : editedInWindow) {
        if (!inWindow.contains(id)) {
            markDeleted(list, id, origin);
        }
    }
    list.sort();
}

} // namespace ChapterListEdits

namespace ChapterTimeline {

ChapterRemoval normalized(ChapterRemoval removal)
{
    // Spans ending at or before zero go too, so moving a negative start up to 0 below cannot leave
    // an empty span: [-200, 300) becomes [0, 300).
    removal.removeIf([](const ChapterSpan& span) { return span.end <= span.start || span.end <= 0; });
    std::stable_sort(removal.begin(), removal.end(),
                     [](const ChapterSpan& a, const ChapterSpan& b) { return a.start < b.start; });
    ChapterRemoval merged;
    for (ChapterSpan span : std::as_const(removal)) {
        span.start = std::max<qint64>(0, span.start);
        // Touching spans are joined as well, so [0, 5) and [5, 9) give [0, 9). Taking the larger
        // end keeps a span that encloses the next: [0, 100) and [20, 50) stay [0, 100).
        if (!merged.isEmpty() && span.start <= merged.last().end) {
            merged.last().end = std::max(merged.last().end, span.end);
        } else {
            merged.append(span);
        }
    }
    return merged;
}

// Subtracts what was removed before the time. With [10000, 20000) removed, 25000 becomes 15000,
// and 15000 loses only the 5000 up to itself and becomes 10000. Needs a normalized removal,
// because the loop stops at the first span that starts later.
qint64 toCut(const ChapterRemoval& removal, qint64 uncutMs)
{
    qint64 before = 0;
    for (const ChapterSpan& span : removal) {
        if (span.start >= uncutMs) {
            break;
        }
        before += std::min(uncutMs, span.end) - span.start;
    }
    return uncutMs - before;
}

// Spans are on the uncut timeline, so each is compared with the time as moved so far, not with
// `cutMs`. With [10000, 20000) and [30000, 40000) removed, 20000 moves to 30000, which reaches the
// second span, and ends at 40000.
qint64 toUncut(const ChapterRemoval& removal, qint64 cutMs)
{
    qint64 moved = cutMs;
    for (const ChapterSpan& span : removal) {
        if (span.start > moved) {
            break;
        }
        moved += span.end - span.start;
    }
    return moved;
}

// `first` must already be normalized, as toUncut walks it in order. With `first` [10000, 20000)
// and `second` [5000, 15000), the new span becomes [5000, 25000) and swallows the old one: 20000
// ms in all, the sum of both cuts.
ChapterRemoval composed(const ChapterRemoval& first, const ChapterRemoval& second)
{
    ChapterRemoval all = first;
    for (const ChapterSpan& span : normalized(second)) {
        // Both ends land after the spans of `first` at their place; those spans are in `all`.
        all.append({toUncut(first, span.start), toUncut(first, span.end)});
    }
    return normalized(all);
}

// Counts overlapping spans twice, so the removal has to be normalized.
qint64 removedLength(const ChapterRemoval& removal)
{
    qint64 total = 0;
    for (const ChapterSpan& span : removal) {
        total += span.end - span.start;
    }
    return total;
}

qint64 removedWithin(const ChapterRemoval& removal, qint64 start, qint64 end)
{
    qint64 total = 0;
    for (const ChapterSpan& span : removal) {
        // A span outside the range gives a negative difference, which must count as zero: for [0,
        // 10) and a span [20, 30) it is 10 - 20 = -10.
        total += std::max<qint64>(0, std::min(end, span.end) - std::max(start, span.start));
    }
    return total;
}

qint64 milliseconds(double seconds)
{
    if (!std::isfinite(seconds)) {
        return 0;
    }
    // Clamped before multiplying, so the product is at most 9.0e18 in size and fits a qint64,
    // whose limit is about 9.22e18.
    return qint64(std::llround(std::clamp(seconds, -9.0e15, 9.0e15) * 1000.0));
}

} // namespace ChapterTimeline

} // namespace Wavelore
