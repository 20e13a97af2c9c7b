#pragma once

#include <QUrl>

#include <optional>

namespace Wavelore {

// What the controller reads of the shared media player: the loaded file and where playback
// stands. The player itself lives with the windows (it needs the multimedia and widget
// libraries, which the library core does not link); the shell hands the controller an adapter.
class PlaybackSource {
public:
    virtual ~PlaybackSource() = default;
    // The file loaded in the player; none when nothing is loaded.
    virtual std::optional<QUrl> currentURL() const = 0;
    // Seconds.
    virtual double currentTime() const = 0;
    // Seconds; 0 when nothing is loaded or the length is not known yet.
    virtual double duration() const = 0;
};

} // namespace Wavelore
