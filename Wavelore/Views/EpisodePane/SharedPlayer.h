#pragma once

#include "Wavelore/Controller/PlaybackSource.h"
#include "Wavelore/Controller/PlayerControl.h"

namespace Brindle {
class MediaPlayer;
}

namespace Wavelore {

// The program's one media player as the controller sees it: what it loads, empties and reads.
// The episode pane shows the same player; the shell makes both and hands this to the controller.
class SharedPlayer final : public PlayerControl, public PlaybackSource {
public:
    explicit SharedPlayer(Brindle::MediaPlayer& player);

    void load(const QUrl& url, const QString& title, bool computeWaveform, double startSeconds) override;
    void unload() override;
    std::optional<QUrl> currentURL() const override;
    double currentTime() const override;
    double duration() const override;

private:
    Brindle::MediaPlayer& m_player;
};

} // namespace Wavelore
