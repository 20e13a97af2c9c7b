#pragma once

#include <glib-object.h>

namespace Brindle::GstHooks {

// Has GStreamer call `callback` at its tracing hook of that name ("bin-add-pre",
// "element-post-message-pre", …), in whichever thread reaches it, for the rest of the process.
// Initialises GStreamer first: Qt's backend initialises it only with its first player, and the
// hooks must be in place before that player exists, as GStreamer reads them without a lock.
void registerHook(const char* hook, GCallback callback);

} // namespace Brindle::GstHooks
