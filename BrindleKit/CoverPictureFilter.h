#pragma once

namespace Brindle {

// Qt's GStreamer backend decodes every picture a file's tags carry (an MP3's cover, a video's
// poster) into an image on the main thread as the file loads, and nothing of the program shows
// that image. Podcast files carry covers of 3000 pixels square, whose decoding holds the window
// for a second or more. The filter takes the pictures out of the tag lists the pipelines post, in
// the streaming thread that posts them, so they never reach the main thread; every other tag
// stays.
namespace CoverPictureFilter {

// Once per process, with GStreamer as the backend, before the first player exists.
void install();

} // namespace CoverPictureFilter

} // namespace Brindle
