#pragma once

#include <QString>
#include <QUrl>

namespace Wavelore {

// What the controller does to the shared media player: load a file and empty it again. The
// player lives with the windows (it needs the multimedia libraries, which the library core does
// not link); the shell hands the controller an adapter, and tests a recording fake.
class PlayerControl {
public:
    virtual ~PlayerControl() = default;
    // Replaces whatever is loaded with the file, seeking to startSeconds when it is above 0.
    virtual void load(const QUrl& url, const QString& title, bool computeWaveform, double startSeconds) = 0;
    // Stops playback and empties the player.
    virtual void unload() = 0;
};

} // namespace Wavelore
