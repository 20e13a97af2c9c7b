#include "BrindleKit/GstHooks.h"

#include <gst/gst.h>

namespace {

// GStreamer calls hooks on objects of a tracer class; this one carries nothing of its own.
struct BrindleTracer {
    GstTracer parent;
};

struct BrindleTracerClass {
    GstTracerClass parentClass;
};

G_DEFINE_TYPE(BrindleTracer, brindle_tracer, GST_TYPE_TRACER)

void brindle_tracer_class_init(BrindleTracerClass*) {}

void brindle_tracer_init(BrindleTracer*) {}

} // namespace

namespace Brindle::GstHooks {

void registerHook(const char* hook, GCallback callback)
{
    gst_init(nullptr, nullptr);
    auto* tracer = GST_TRACER(g_object_new(brindle_tracer_get_type(), nullptr));
    gst_object_ref_sink(tracer);
    // Registering a hook is what turns GStreamer's hooks on; no tracer list in its environment
    // is needed. The hook keeps the tracer for the rest of the process.
    gst_tracing_register_hook(tracer, hook, callback);
    gst_object_unref(tracer);
}

} // namespace Brindle::GstHooks
