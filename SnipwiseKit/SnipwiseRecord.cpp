/*
 * Keeps the record of found segments in step with the segment database and stores it as JSON. A
 * new answer is matched segment by segment against the recorded ones, so that a person's switches
 * and the times a cut really used survive; what matches nothing is added, dropped or left alone by
 * its category and origin. Cut ranges come from the enabled segments only. Encoding and decoding
 * mirror each other member by member, and decoding is all or nothing.
 */
#include "SnipwiseKit/SnipwiseRecord.h"

#include "SnipwiseKit/JsonCoding.h"

#include <algorithm>
#include <functional>

namespace Snipwise {

TimeRanges cutRanges(const QList<SnipwiseSegment>& segments)
{
    TimeRanges ranges;
    for (const SnipwiseSegment& segment : segments) {
        if (segment.isEnabled) {
            ranges.append({segment.start(), segment.end()});
        }
    }
    return MediaExporter::normalizedRanges(ranges);
}

namespace {

// Whether the recorded segment is the answered one as a cut applied it: the same times, widened
// by at most a frame of sound either way (a cut keeps whole frames), or reaching on to where a
// video resumed on a key frame. A segment the answer shortened beyond that is a changed answer.
bool holds(const SnipwiseSegment& recorded, const SnipwiseSegment& answered, bool resumesOnKeyFrames)
{
    // For an answered 10–20, a recorded 9.95–20.05 holds it, while 10.5–20 does not because it
    // starts too late. A recorded end of 24 passes only with resumesOnKeyFrames; the start may
    // never be more than kFrame early.
    constexpr double kSlack = 0.001;
    constexpr double kFrame = 0.1;
    return recorded.start() <= answered.start() + kSlack && recorded.start() >= answered.start() - kFrame &&
           recorded.end() >= answered.end() - kSlack &&
           (resumesOnKeyFrames || recorded.end() <= answered.end() + kFrame);
}

} // namespace

std::optional<QList<SnipwiseSegment>> segmentsWithAnswer(const std::optional<SnipwiseRecord>& record,
                                                         const QList<SnipwiseSegment>& answer,
                                                         const SponsorCategorySet& askedCategories,
                                                         bool resumesOnKeyFrames)
{
    const QList<SnipwiseSegment> recorded = record ? record->segments : QList<SnipwiseSegment>();
    // Without a record nothing can match, so each answered segment counts as new and the asked
    // categories decide its switch.
    const SponsorCategorySet& switchedOn = record ? record->enabledCategories : askedCategories;
    QList<bool> matched(recorded.size(), false);
    // Gives the first recorded segment that fits and is still free, or -1. Skipping matched ones
    // keeps two answered segments from claiming the same recorded one, and chapter segments never
    // stand for a database answer.
    const auto findRecorded = [&](const std::function<bool(const SnipwiseSegment&)>& same) -> qsizetype {
        for (qsizetype i = 0; i < recorded.size(); ++i) {
            if (!matched[i] && !recorded[i].isFromChapters && same(recorded[i])) {
                return i;
            }
        }
        return -1;
    };

    QList<SnipwiseSegment> merged;
    bool changed = false;
    for (const SnipwiseSegment& answered : answer) {
        // An empty id identifies nothing, so such a segment goes straight to the comparison by
        // category and times.
        qsizetype index = answered.id.isEmpty()
                              ? -1
                              : findRecorded([&](const SnipwiseSegment& one) { return one.id == answered.id; });
        if (index < 0) {
            index = findRecorded([&](const SnipwiseSegment& one) {
                return one.category == answered.category && holds(one, answered, resumesOnKeyFrames);
            });
        }
        if (index < 0) {
            SnipwiseSegment added = answered;
            added.isEnabled = switchedOn.contains(answered.category);
            merged.append(added);
            changed = true;
            continue;
        }
        matched[index] = true;
        const SnipwiseSegment& known = recorded[index];
        // Tested again because a match by id says nothing about times or category.
        if (known.category == answered.category && holds(known, answered, resumesOnKeyFrames)) {
            // The recorded segment stays whole, with its widened times, its votes and its id, so a
            // difference in votes alone does not count as a change.
            merged.append(known);
            continue;
        }
        SnipwiseSegment moved = answered;
        moved.isEnabled = known.isEnabled;
        merged.append(moved);
        changed = true;
    }
    // Whatever no answered segment claimed is decided here. A category that was not asked about is
    // missing from the answer for that reason alone, so its absence does not drop the segment.
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        if (matched[i]) {
            continue;
        }
        if (recorded[i].isFromChapters || !askedCategories.contains(recorded[i].category)) {
            merged.append(recorded[i]);
        } else {
            changed = true; // the database no longer lists it
        }
    }
    // Returned before sorting: a record that is merely out of order is not a change, and neither
    // is an empty answer without a record.
    if (!changed) {
        return std::nullopt;
    }
    sortByStart(merged);
    return merged;
}

void sortByStart(QList<SnipwiseSegment>& segments)
{
    std::stable_sort(segments.begin(), segments.end(),
                     [](const SnipwiseSegment& a, const SnipwiseSegment& b) { return a.start() < b.start(); });
}

namespace {
nlohmann::json encodeSegment(const SnipwiseSegment& segment)
{
    return nlohmann::json{
        {"id", segment.id.toStdString()},
        {"category", SponsorCategories::rawValue(segment.category).toStdString()},
        {"segment", JsonCoding::numberArray(segment.segment)},
        {"votes", static_cast<std::int64_t>(segment.votes)},
        {"isEnabled", segment.isEnabled},
        {"isFromChapters", segment.isFromChapters},
    };
}

SnipwiseSegment decodeSegment(const nlohmann::json& object)
{
    JsonCoding::requireObject(object, QStringLiteral("a segment"));
    SnipwiseSegment segment;
    segment.id = JsonCoding::stringMember(object, "id");
    segment.category = JsonCoding::categoryMember(object, "category");
    segment.segment = JsonCoding::numberArrayMember(object, "segment");
    segment.votes = JsonCoding::integerMember(object, "votes");
    segment.isEnabled = JsonCoding::boolMember(object, "isEnabled");
    segment.isFromChapters = JsonCoding::boolMember(object, "isFromChapters");
    return segment;
}

SnipwiseRecord decodeRecordOrThrow(const QByteArray& data)
{
    const nlohmann::json root = JsonCoding::parse(data);
    JsonCoding::requireObject(root, QStringLiteral("the record"));
    const nlohmann::json& segments = JsonCoding::member(root, "segments");
    const nlohmann::json& categories = JsonCoding::member(root, "enabledCategories");
    // Checked before the loops because iterating a JSON object or a single value would also work
    // and pass its contents off as list entries.
    if (!segments.is_array() || !categories.is_array()) {
        throw JsonCoding::decodingError(QStringLiteral("the record's lists are not arrays"));
    }
    SnipwiseRecord record;
    // An error in one segment leaves the function, so a partly read record is never returned.
    for (const nlohmann::json& segment : segments) {
        record.segments.append(decodeSegment(segment));
    }
    for (const nlohmann::json& category : categories) {
        record.enabledCategories.insert(JsonCoding::categoryValue(category, "enabledCategories"));
    }
    return record;
}
} // namespace

QByteArray encodeRecord(const SnipwiseRecord& record)
{
    auto segments = nlohmann::json::array();
    for (const SnipwiseSegment& segment : record.segments) {
        segments.push_back(encodeSegment(segment));
    }
    auto categories = nlohmann::json::array();
    // Walks the full category list rather than the set, so the output order follows that list and
    // not the order of insertion.
    for (SponsorCategory category : SponsorCategories::all()) {
        if (record.enabledCategories.contains(category)) {
            categories.push_back(SponsorCategories::rawValue(category).toStdString());
        }
    }
    return JsonCoding::dump(
        nlohmann::json{{"segments", std::move(segments)}, {"enabledCategories", std::move(categories)}});
}

std::optional<SnipwiseRecord> decodeRecord(const QByteArray& data)
{
    // Only Platform::Error turns into an empty result; an exception of another type passes through
    // to the caller.
    try {
        return decodeRecordOrThrow(data);
    } catch (const Platform::Error&) {
        return std::nullopt;
    }
}

} // namespace Snipwise
