#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace Tallyloom {

// One timed line: a transcript line, or a chapter (then text is the chapter's title). A
// segment lasts until the next one starts, unless it knows where its own words end.
struct TallyloomSegment {
    QUuid id = QUuid::createUuid();
    double start = 0; // seconds from the beginning of the media
    QString text;
    // Where the line's last word ends, as the recogniser heard it; none for a chapter, and for a
    // line transcribed before lines kept their end. Not part of a segment's identity.
    std::optional<double> end;

    TallyloomSegment() = default;
    TallyloomSegment(double start, QString text) : start(start), text(std::move(text)) {}
    TallyloomSegment(QUuid id, double start, QString text) : id(id), start(start), text(std::move(text)) {}

    // The start as clock text: "MM:SS" below an hour, "HH:MM:SS" from an hour on, rounded to
    // the nearest second (ties to even); negative times carry a leading "-".
    QString formattedTime() const;

    // A NaN start never equals anything, as floating-point comparison has it. The end is left out:
    // it is what the recogniser heard, never what a person edits.
    friend bool operator==(const TallyloomSegment& a, const TallyloomSegment& b)
    {
        return a.id == b.id && a.start == b.start && a.text == b.text;
    }
};

using TallyloomSegments = QList<TallyloomSegment>;

// A removed stretch of the media: (start, end) in seconds of the uncut timeline.
using CutRange = std::pair<double, double>;

// The transcript as it reads on a copy of the media with the (non-overlapping) cut ranges
// removed: each line only for its part outside the cuts. A line lasts until its own end where it
// has one, so the silence after a sponsor read is not taken for the read; else until the next
// line starts, the last one until uncutEnd (where the uncut media ends, when known). One wholly
// inside a cut is dropped; one that a cut clips keeps its first part outside the cuts that is
// long enough to hold a word (half a second), and starts there; one with no such part is dropped.
// uncutEnd comes from measured durations, which re-encoding moves by a few frames: a cut ending
// within half a second of it counts as reaching the end. Without uncutEnd, a last line without an
// end of its own is dropped when it starts inside a cut. Every kept line moves earlier by the cut
// time before it, and its end by the cut time before that. Order is kept.
TallyloomSegments segmentsAfterCuts(const TallyloomSegments& segments, const QList<CutRange>& cuts,
                                    std::optional<double> uncutEnd);

// Clock text of a time in seconds, as TallyloomSegment::formattedTime gives it.
QString formattedTime(double seconds);

} // namespace Tallyloom
