/*
 * Builds an in-memory library of numbered feeds and episodes, from which a benchmark makes its
 * programs with makeProgram(). The constructor redirects the shared settings, seeds and saves the
 * models, then sets the host-name lookup that later programs receive. Since the shared settings
 * are one global slot, libraries should live one after another, not side by side.
 */
#pragma once

// A seeded library in memory with the program over it, for the benchmarks that drive the
// controller. Nothing is shown and nothing is asked: every port answers "nothing".
#include "BenchProgram.h"
#include "BenchSupport.h"

#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"

#include <QThread>

#include <memory>

namespace BenchLibrary {

using namespace Wavelore;

// A library of `feeds` x `episodes` in memory, whose programs' host-name lookup sleeps for
// `lookupMs`.
struct Library : BenchSupport::ProgramLibrary {
    Library(int feeds, int episodes, int lookupMs = 0)
        : ProgramLibrary(BenchSupport::scratchFolder() + QStringLiteral("/library-%1x%2").arg(feeds).arg(episodes),
                         Store::inMemory)
    {
        Platform::SettingsStore::setSharedForTesting(&settings);
        ModelContext& context = container->mainContext();
        const QDateTime start(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC);
        for (int f = 0; f < feeds; ++f) {
            auto feed = std::make_unique<PodcastFeed>();
            feed->setTitle(QStringLiteral("Feed %1").arg(f));
            feed->setSlug(QStringLiteral("feed-%1").arg(f));
            feed->setSortIndex(f);
            // The context takes the feed over; the returned pointer is what the episodes below are
            // attached to.
            PodcastFeed* added = context.insert(std::move(feed));
            for (int e = 0; e < episodes; ++e) {
                auto episode = std::make_unique<Episode>();
                episode->setTitle(QStringLiteral("Episode %1 of feed %2: a title of the usual length").arg(e).arg(f));
                episode->setEpisodeDescription(
                    QStringLiteral("What this episode is about, at some length. ").repeated(8));
                episode->setChannelName(QStringLiteral("Channel %1").arg(f));
                episode->setAudioFileName(QStringLiteral("Episode %1.mp3").arg(e));
                // Adding the number gives each episode of a feed its own size: episode 5 has
                // 40,000,005 bytes.
                episode->setAudioByteLength(40'000'000 + e);
                episode->setDurationSeconds(3600);
                // Episodes are an hour apart, so episode 24 falls on noon of 2 January 2020.
                episode->setPublishedAt(start.addSecs(3600LL * e));
                context.insert(std::move(episode))->setFeed(added);
            }
        }
        context.save();
        hostNameSources = {[lookupMs] {
                               QThread::msleep(lookupMs);
                               return std::optional<QString>(QStringLiteral("studio"));
                           },
                           [] { return QList<Platform::InterfaceAddress>(); }};
    }
    // The settings store is a member and dies after this body, so the shared pointer to it is
    // cleared first.
    ~Library() { Platform::SettingsStore::setSharedForTesting(nullptr); }
};

} // namespace BenchLibrary
