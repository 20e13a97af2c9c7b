#pragma once

#include "BrindleKit/FakePlatformPlayer.h"
#include "BrindleKit/MediaPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace BrindleTest {

// Delivers what the player queued for the main thread.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Runs the event loop until the condition holds or the time is up; returns the condition.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A player over a fake platform; the fake stays owned by the player.
struct FakePlayer {
    Brindle::FakePlatformPlayer* fake;
    std::unique_ptr<Brindle::MediaPlayer> player;

    FakePlayer()
    {
        auto platform = std::make_unique<Brindle::FakePlatformPlayer>();
        fake = platform.get();
        player = std::make_unique<Brindle::MediaPlayer>(std::move(platform));
    }

    // Loads a (not necessarily existing) file without a waveform and lets the platform
    // report the duration.
    void loadWithDuration(double duration, const QString& path = QStringLiteral("/media/episode.mp3"))
    {
        player->load(QUrl::fromLocalFile(path), std::nullopt, false, 0);
        fake->setItemDuration(duration);
        settle();
    }

    Brindle::MediaPlayer* operator->() const { return player.get(); }
};

} // namespace BrindleTest
