#include "Wavelore/Views/EpisodePane/SharedPlayer.h"

#include "BrindleKit/MediaPlayer.h"

namespace Wavelore {

SharedPlayer::SharedPlayer(Brindle::MediaPlayer& player)
    : m_player(player)
{
}

void SharedPlayer::load(const QUrl& url, const QString& title, bool computeWaveform, double startSeconds)
{
    m_player.load(url, title, computeWaveform, startSeconds);
}

void SharedPlayer::unload() { m_player.unload(); }

std::optional<QUrl> SharedPlayer::currentURL() const
{
    // A file put off until the window is drawn counts as held: it is opened now, so whoever asks
    // (to save its position, to let go of it before it is rewritten) finds it as it would be.
    m_player.runPendingLoad();
    const Brindle::PlatformPlayer& platform = m_player.player();
    if (!platform.hasItem()) {
        return std::nullopt;
    }
    return platform.itemUrl();
}

double SharedPlayer::currentTime() const { return m_player.currentTime(); }

double SharedPlayer::duration() const { return m_player.duration(); }

} // namespace Wavelore
