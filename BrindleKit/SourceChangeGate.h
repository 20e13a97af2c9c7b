#pragma once

namespace Brindle {

// Qt's GStreamer backend seeks to the start inside a change of source, once the new source's
// streams run. A streaming thread that has just put an audio or video output into the pipeline
// then waits for the output's state lock, which that seek holds while it waits for the stream lock
// the streaming thread holds: the window locks for good. The gate keeps streaming threads from
// putting anything into the player's pipeline while a change of source runs on the thread that
// makes it; they go on once it has returned, when nothing of it waits for them any more.
namespace SourceChangeGate {

// Lets the gate see GStreamer's additions to pipelines. Once per process, with GStreamer as the
// backend, before the first player exists: GStreamer reads its hooks without a lock.
void install();

// A change of source on this thread, for as long as it lives.
class Change {
public:
    Change();
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
};

} // namespace SourceChangeGate

} // namespace Brindle
