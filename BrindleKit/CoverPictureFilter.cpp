#include "BrindleKit/CoverPictureFilter.h"

#include "BrindleKit/GstHooks.h"

#include <gst/gst.h>

#include <mutex>

namespace {

bool carriesPictures(const GstTagList* tags)
{
    return gst_tag_list_get_tag_size(tags, GST_TAG_IMAGE) > 0 ||
           gst_tag_list_get_tag_size(tags, GST_TAG_PREVIEW_IMAGE) > 0;
}

void removePictures(GstTagList* tags)
{
    gst_tag_list_remove_tag(tags, GST_TAG_IMAGE);
    gst_tag_list_remove_tag(tags, GST_TAG_PREVIEW_IMAGE);
}

// Before an element posts a message. A tag message is still its poster's alone here: its list is
// changed in place, or, when the list is shared, replaced by a copy without the pictures.
void beforePostMessage(GObject*, GstClockTime, GstElement*, GstMessage* message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_TAG) {
        return;
    }
    const GstStructure* fields = gst_message_get_structure(message);
    const GValue* value = fields ? gst_structure_get_value(fields, "taglist") : nullptr;
    auto* tags = value && G_VALUE_HOLDS(value, GST_TYPE_TAG_LIST) ? static_cast<GstTagList*>(g_value_get_boxed(value)) : nullptr;
    if (!tags || !carriesPictures(tags)) {
        return;
    }
    if (gst_tag_list_is_writable(tags)) {
        removePictures(tags);
        return;
    }
    if (!gst_message_is_writable(message)) {
        return;
    }
    GstTagList* copy = gst_tag_list_copy(tags);
    removePictures(copy);
    gst_structure_set(gst_message_writable_structure(message), "taglist", GST_TYPE_TAG_LIST, copy, nullptr);
    gst_tag_list_unref(copy);
}

} // namespace

namespace Brindle::CoverPictureFilter {

void install()
{
    static std::once_flag once;
    std::call_once(once,
                   [] { GstHooks::registerHook("element-post-message-pre", G_CALLBACK(beforePostMessage)); });
}

} // namespace Brindle::CoverPictureFilter
