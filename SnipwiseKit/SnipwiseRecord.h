#pragma once

#include "SnipwiseKit/SponsorCategory.h"
#include "SnipwiseKit/TimeRange.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace Snipwise {

// A chapter read from chapter text. Not stored.
struct SnipwiseChapter {
    QUuid id;
    QString name;
    double start = 0; // seconds
    // The person added, moved or renamed it: cuts that leave it short shorten it, and only a cut
    // that takes all of it takes it out.
    bool edited = false;

    friend bool operator==(const SnipwiseChapter&, const SnipwiseChapter&) = default;
};

// One skip segment, fetched from the segment database or derived from a chapter title.
struct SnipwiseSegment {
    // The database's identifier, or a fresh upper-case UUID text for a chapter-derived segment.
    QString id;
    SponsorCategory category = SponsorCategory::sponsor;
    // Times in seconds: the first element is the start, the last the end (normally two).
    QList<double> segment;
    qint64 votes = 0;
    bool isEnabled = true;
    bool isFromChapters = false;

    // The first element of `segment`, 0 when it is empty.
    double start() const { return segment.isEmpty() ? 0.0 : segment.first(); }
    // The last element of `segment`, 0 when it is empty.
    double end() const { return segment.isEmpty() ? 0.0 : segment.last(); }

    friend bool operator==(const SnipwiseSegment&, const SnipwiseSegment&) = default;
};

// The record kept beside a cut media file: what was found and what was cut.
struct SnipwiseRecord {
    QList<SnipwiseSegment> segments;
    SponsorCategorySet enabledCategories;

    friend bool operator==(const SnipwiseRecord&, const SnipwiseRecord&) = default;
};

// The merged ranges that a cut removes: the enabled segments as (start, end), normalised.
TimeRanges cutRanges(const QList<SnipwiseSegment>& segments);

// The record's segments with a new answer of the segment database taken in, or none when the
// answer is the one the record holds already. The record's segments that came from the database
// are its previous answer, each kept with the person's switch: a segment of the answer is the
// recorded one with the same id (else one of its category whose times hold it), and is unchanged
// when the recorded times hold it (a cut keeps whole frames of sound and, with
// `resumesOnKeyFrames`, widens them to where a video resumes on a key frame).
// A segment whose times or category changed takes the new ones and keeps its switch; a new one is
// switched on when the record's categories hold its category (the cut editor's category switches;
// without a record, every answered segment is on). A recorded database segment of an asked
// category that the answer no longer lists is dropped; chapter segments and segments of categories
// not asked about stay as they are. The result is sorted by start.
std::optional<QList<SnipwiseSegment>> segmentsWithAnswer(const std::optional<SnipwiseRecord>& record,
                                                         const QList<SnipwiseSegment>& answer,
                                                         const SponsorCategorySet& askedCategories,
                                                         bool resumesOnKeyFrames);

// Sorts by start, ascending and stable (equal starts keep their order).
void sortByStart(QList<SnipwiseSegment>& segments);

// The record as compact JSON. Throws an encoding error when a time is not finite.
QByteArray encodeRecord(const SnipwiseRecord& record);
// The record in `data`, or none when it is unreadable as a whole (a member missing or of the
// wrong type, a fraction for "votes", a text that names no category).
std::optional<SnipwiseRecord> decodeRecord(const QByteArray& data);

} // namespace Snipwise
