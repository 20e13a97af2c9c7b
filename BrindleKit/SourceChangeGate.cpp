#include "BrindleKit/SourceChangeGate.h"

#include "BrindleKit/GstHooks.h"

#include <gst/gst.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    int changes = 0; // nested on the changing thread
    std::thread::id changingThread;
    // The pipeline the change has put its new source into. Only from then on is it closed: until
    // the old source's streams have stopped, a thread of theirs may be adding its output, and the
    // change waits for them to stop.
    GstBin* closedPipeline = nullptr;
};

Gate& gate()
{
    static Gate instance;
    return instance;
}

bool isPlayerPipeline(GstBin* bin)
{
    // Adds inside the decoding bins are how a source finds its streams: they never wait.
    if (!GST_IS_PIPELINE(bin)) {
        return false;
    }
    GstObject* parent = gst_object_get_parent(GST_OBJECT(bin));
    if (parent) {
        gst_object_unref(parent);
        return false;
    }
    return true;
}

void beforeBinAdd(GObject*, GstClockTime, GstBin* bin, GstElement*)
{
    if (!isPlayerPipeline(bin)) {
        return;
    }
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    if (g.changes == 0) {
        return;
    }
    if (std::this_thread::get_id() == g.changingThread) {
        // The old source is gone and the new one goes in: its streams start from here on.
        g.closedPipeline = bin;
        return;
    }
    g.opened.wait(lock, [&] { return g.changes == 0 || g.closedPipeline != bin; });
}

} // namespace

namespace Brindle::SourceChangeGate {

void install()
{
    static std::once_flag once;
    std::call_once(once, [] { GstHooks::registerHook("bin-add-pre", G_CALLBACK(beforeBinAdd)); });
}

Change::Change()
{
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        ++g.changes;
        g.changingThread = std::this_thread::get_id();
        // A change made from inside another one first stops the source that one has started,
        // which needs its streaming threads free.
        g.closedPipeline = nullptr;
    }
    g.opened.notify_all();
}

Change::~Change()
{
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        if (--g.changes == 0) {
            g.closedPipeline = nullptr;
        }
    }
    g.opened.notify_all();
}

} // namespace Brindle::SourceChangeGate
