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

// The segments as a cut that removed `removed` (the cuts widened to where a video resumes on a
// key frame) applied them: the enabled segments inside each removed range are stretched so that
// together they cover it, so the record's ranges are what left every file of the episode.
QList<SnipwiseSegment> segmentsAfterRemoval(QList<SnipwiseSegment> segments, const TimeRanges& removed);

// Whether a recorded removal is what cutting `cuts` removes: every cut lies inside a removed range
// and every removed range holds a cut (a removal may reach beyond its cuts to a key frame).
bool removalCovers(const TimeRanges& removed, const TimeRanges& cuts);

// Sorts by start, ascending and stable (equal starts keep their order).
void sortByStart(QList<SnipwiseSegment>& segments);

// The record as compact JSON. Throws an encoding error when a time is not finite.
QByteArray encodeRecord(const SnipwiseRecord& record);
// The record in `data`, or none when it is unreadable as a whole (a member missing or of the
// wrong type, a fraction for "votes", a text that names no category).
std::optional<SnipwiseRecord> decodeRecord(const QByteArray& data);

} // namespace Snipwise
