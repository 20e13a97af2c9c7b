#pragma once

#include <QString>
#include <QUuid>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Wavelore {

class ChannelSubscription;
class Episode;
class PodcastFeed;
class RSSItemMetadata;

// A copy of a feed as it is at this moment, with its episodes (each with its RSS metadata) and
// its subscriptions, outside every context and linked among themselves as the originals are.
// It shares the originals' texts instead of copying their characters, so making it costs what
// the number of episodes costs, not the length of their texts. It never changes: made on the
// main thread, it is read on any thread while the library goes on changing (a feed document is
// written from it on the thread pool).
//
// Notes the library's load left in the store (episodes' notes, items' HTML) are not read when the
// copy is made: the copy reads them from the store in readNotesLeftInStore, on the thread that
// needs them, and lets them go with itself, so the library's objects stay without them.
class DetachedFeed {
public:
    explicit DetachedFeed(const PodcastFeed& feed);
    ~DetachedFeed();
    DetachedFeed(const DetachedFeed&) = delete;
    DetachedFeed& operator=(const DetachedFeed&) = delete;

    const PodcastFeed& feed() const { return *m_feed; }

    // What the copy is a copy of: the feed, and the state of its library when it was made
    // (ModelContext::state). Two copies with equal origins hold the same values, their notes
    // read from the store included: notes stay there only until they are first changed. A feed
    // in no context gets an origin no other copy has.
    struct Origin {
        QUuid feed;
        quint64 libraryState = 0;
        bool operator==(const Origin&) const = default;
    };
    const Origin& origin() const { return m_origin; }

    // Gives the copies the notes and HTML still in the store when the copy was made; until then
    // they read as empty and none. Once per copy, whichever thread asks first (the others wait for it); any thread.
    void readNotesLeftInStore() const;
    // Whether the copy holds every text of its origin: false while notes wait in the store, and
    // when some could not be read from it (they then read as empty).
    bool isWhole() const;

private:
    // Declared in this order so the feed goes first and every member lets go of the others.
    std::vector<std::unique_ptr<ChannelSubscription>> m_subscriptions;
    std::vector<std::unique_ptr<RSSItemMetadata>> m_metadata;
    std::vector<std::unique_ptr<Episode>> m_episodes;
    std::unique_ptr<PodcastFeed> m_feed;
    // Reads the notes of the originals that had theirs only in the store, by their ids.
    std::function<std::vector<std::pair<QUuid, QString>>()> m_readStoredNotes;
    // The same for the items' HTML, by the records' ids.
    std::function<std::vector<std::pair<QUuid, QString>>()> m_readStoredHTML;
    // How many texts the two readings are to bring.
    std::size_t m_notesInStore = 0;
    std::size_t m_htmlInStore = 0;
    mutable std::once_flag m_storedNotesRead;
    mutable std::atomic<bool> m_whole;
    Origin m_origin;
};

} // namespace Wavelore
