#pragma once

#include "BrindleKit/FakePlatformPlayer.h"
#include "BrindleKit/MediaPlayer.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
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

using TestSupport::spinUntil;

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
