/*
 * Stores the now-playing record with the time of its writing, announces changes, and computes the
 * current position from both when asked.
 */
#include "BrindleKit/NowPlayingInfoCenter.h"

#include <algorithm>

namespace Brindle {

NowPlayingInfoCenter& NowPlayingInfoCenter::shared()
{
    static NowPlayingInfoCenter center;
    return center;
}

void NowPlayingInfoCenter::setInfo(std::optional<NowPlayingInfo> info)
{
    if (info && !m_info) {
        ++m_trackNumber;
    }
    m_info = std::move(info);
    // Restarted with each record, because elapsedTime holds for this moment.
    m_writtenAt.start();
    Q_EMIT infoChanged();
}

void NowPlayingInfoCenter::setPlaybackState(PlaybackState state)
{
    if (m_state == state) {
        return;
    }
    m_state = state;
    Q_EMIT playbackStateChanged();
}

double NowPlayingInfoCenter::extrapolatedElapsedTime() const
{
    if (!m_info) {
        return 0;
    }
    double elapsed = m_info->elapsedTime;
    if (m_info->playbackRate != 0 && m_writtenAt.isValid()) {
        elapsed += m_info->playbackRate * double(m_writtenAt.elapsed()) / 1000.0;
    }
    // Caps the estimate at the end of the file; a duration of 0 sets no cap.
    if (m_info->duration > 0) {
        elapsed = std::min(elapsed, m_info->duration);
    }
    return std::max(elapsed, 0.0);
}

} // namespace Brindle
