/*
 * Tracks which objects of the library were inserted, changed or deleted, and turns those pending
 * lists into saves. Edits arrive through adopt(), modelDidChange() and remove(). save() writes on
 * the calling thread, while saveInBackground() hands a copy of the rows to a pool of one thread
 * and clears the lists at once. A background write that fails is queued under m_finishedMutex, and
 * collectFinishedSaves() later puts its objects back among the pending ones. The remaining methods
 * find long texts that are still only in the store, by the id their row is stored under.
 */
#include "Wavelore/Models/ModelContext.h"

#include "Wavelore/Models/LibraryStore.h"

#include "Platform/Error.h"

#include <QThreadPool>

#include <atomic>

namespace Wavelore {

namespace {

// Keeps the order of the remaining pointers and does nothing when the object is not in the list,
// so callers need not check first.
template <typename T> void erase(std::vector<T*>& objects, const T* object)
{
    objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
}

} // namespace

// The counter is shared by all contexts in the process and starts at 1, so two contexts do not get
// the same state number.
quint64 ModelContext::nextState()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

ModelContext::ModelContext(LibraryStore* store, QObject* parent) : QObject(parent), m_store(store), m_state(nextState())
{
    // Connected first, so every change is counted, whoever emits it, before any observer runs.
    connect(
        this, &ModelContext::modelChanged, this, [this] { m_state = nextState(); }, Qt::DirectConnection);
}

ModelContext::~ModelContext()
{
    // The store outlives the context; what was handed to its thread is written before both go.
    if (m_writer) {
        // Queued work refers to this context and its store, so it has to finish before members
        // start to go.
        m_writer->waitForDone();
    }
    // Cut every link in both directions first, so that no object's destructor reaches a
    // destroyed one (objects outside the context may still point at ours).
    for (const auto& feed : m_feeds.objects) {
        for (Episode* episode : feed->m_episodes) {
            episode->m_feed = nullptr;
        }
        for (ChannelSubscription* subscription : feed->m_subscriptions) {
            subscription->m_feed = nullptr;
        }
        feed->m_episodes.clear();
        feed->m_subscriptions.clear();
    }
    for (const auto& episode : m_episodes.objects) {
        // The loop above has already cleared the links to feeds of this context. A feed still set
        // here is one held elsewhere, and it must drop its pointer to the episode about to be
        // destroyed.
        if (episode->m_feed) {
            erase(episode->m_feed->m_episodes, episode.get());
            episode->m_feed = nullptr;
        }
        if (episode->m_rssMetadata) {
            episode->m_rssMetadata->m_episode = nullptr;
            episode->m_rssMetadata = nullptr;
        }
    }
    for (const auto& subscription : m_subscriptions.objects) {
        if (subscription->m_feed) {
            erase(subscription->m_feed->m_subscriptions, subscription.get());
            subscription->m_feed = nullptr;
        }
    }
    for (const auto& metadata : m_metadata.objects) {
        if (metadata->m_episode) {
            metadata->m_episode->m_rssMetadata = nullptr;
            metadata->m_episode = nullptr;
        }
    }
}

// Makes the object findable by id and queues it for insertion. The context pointer is set before
// the signal, so observers see an object that already belongs here.
void ModelContext::adopt(PersistentModel* object)
{
    object->m_context = this;
    withRegistry(object, [](auto& registry, auto* typed) { registry.byId.insert(typed->id(), typed); });
    m_inserted.push_back(object);
    emit modelChanged(object);
}

// Removes the entry only if it still points at this object. Another object registered under the
// same id keeps its place.
void ModelContext::unregister(PersistentModel* object)
{
    withRegistry(object, [](auto& registry, auto* typed) {
        auto found = registry.byId.find(typed->id());
        if (found != registry.byId.end() && found.value() == typed) {
            registry.byId.erase(found);
        }
    });
}

// Runs after the model has taken its new id, so the old one must be passed in to find the existing
// entry. A deleted model loses that entry and gets no new one.
void ModelContext::modelIdDidChange(PersistentModel* model, const QUuid& oldId)
{
    withRegistry(model, [&](auto& registry, auto* typed) {
        auto found = registry.byId.find(oldId);
        if (found != registry.byId.end() && found.value() == typed) {
            registry.byId.erase(found);
        }
        if (!typed->isDeleted()) {
            registry.byId.insert(typed->id(), typed);
        }
    });
}

// Queues an update only for an object that already has a row. One still waiting in m_inserted is
// written with its current values anyway, and the m_changed flag keeps repeated edits from listing
// an object twice. The signal goes out in every case.
void ModelContext::modelDidChange(PersistentModel* model)
{
    if (model->m_persisted && !model->m_changed && !model->m_deleted) {
        model->m_changed = true;
        m_changed.push_back(model);
    }
    emit modelChanged(model);
}

// Deletes an object together with what it owns, dependents first. For a stored feed with two
// episodes that each have metadata, m_deleted receives metadata, episode, metadata, episode, feed.
// Null, an object of another context and one already deleted are ignored, which lets the cascade
// call this without checks.
void ModelContext::remove(PersistentModel* object)
{
    if (!object || object->m_context != this || object->m_deleted) {
        return;
    }
    switch (object->kind()) {
    case PersistentModel::Kind::podcastFeed: {
        auto* feed = static_cast<PodcastFeed*>(object);
        // Iterates over a copy, because each nested remove() erases the episode from the feed's
        // own list.
        for (Episode* episode : std::vector<Episode*>(feed->m_episodes)) {
            remove(episode);
        }
        for (ChannelSubscription* subscription : std::vector<ChannelSubscription*>(feed->m_subscriptions)) {
            remove(subscription);
        }
        break;
    }
    case PersistentModel::Kind::episode: {
        auto* episode = static_cast<Episode*>(object);
        remove(episode->m_rssMetadata);
        if (episode->m_feed) {
            PodcastFeed* feed = episode->m_feed;
            erase(feed->m_episodes, episode);
            episode->m_feed = nullptr;
            // Only the signal is emitted, not modelDidChange(): observers learn that the feed lost
            // an episode, but this queues no update of the feed's row.
            emit modelChanged(feed);
        }
        break;
    }
    case PersistentModel::Kind::channelSubscription: {
        auto* subscription = static_cast<ChannelSubscription*>(object);
        if (subscription->m_feed) {
            PodcastFeed* feed = subscription->m_feed;
            erase(feed->m_subscriptions, subscription);
            subscription->m_feed = nullptr;
            emit modelChanged(feed);
        }
        break;
    }
    case PersistentModel::Kind::rssItemMetadata: {
        auto* metadata = static_cast<RSSItemMetadata*>(object);
        if (metadata->m_episode) {
            Episode* episode = metadata->m_episode;
            episode->m_rssMetadata = nullptr;
            metadata->m_episode = nullptr;
            emit modelChanged(episode);
        }
        break;
    }
    }
    markDeleted(object);
}

// An object with a row is queued so the next save deletes that row. One that was never stored
// simply leaves m_inserted, and nothing is written for it. The object itself is not destroyed
// here.
void ModelContext::markDeleted(PersistentModel* object)
{
    object->m_deleted = true;
    unregister(object);
    if (object->m_persisted) {
        m_deleted.push_back(object);
    } else {
        erase(m_inserted, object);
    }
    emit modelChanged(object);
}

bool ModelContext::hasChanges() const
{
    return !m_inserted.empty() || !m_changed.empty() || !m_deleted.empty();
}

void ModelContext::cascadeIntoDeletedOwners()
{
    // An object linked to its owner after the owner was deleted (work that finished after the
    // user deleted the feed) goes with the owner, as it would have if it had been linked before.
    // Otherwise the store's own cascade would drop its row while it stays alive in memory.
    std::vector<PersistentModel*> pending = m_inserted;
    // The combined list is a copy because remove() edits m_inserted while the loop runs.
    pending.insert(pending.end(), m_changed.begin(), m_changed.end());
    for (PersistentModel* object : pending) {
        const PersistentModel* owner = nullptr;
        switch (object->kind()) {
        case PersistentModel::Kind::episode:
            owner = static_cast<const Episode*>(object)->m_feed;
            break;
        case PersistentModel::Kind::channelSubscription:
            owner = static_cast<const ChannelSubscription*>(object)->m_feed;
            break;
        case PersistentModel::Kind::rssItemMetadata:
            owner = static_cast<const RSSItemMetadata*>(object)->m_episode;
            break;
        case PersistentModel::Kind::podcastFeed:
            break;
        }
        // The object may have been deleted earlier in this same loop, for example metadata that
        // went with its episode.
        if (owner && owner->m_deleted && !object->m_deleted) {
            remove(object);
        }
    }
}

// Throws if a pending object is linked to one that belongs to another context or to none; an
// absent link is fine. It runs before the write and before clearPending(), so a refusal leaves the
// pending lists in place.
void ModelContext::checkLinksBeforeSave() const
{
    auto isOurs = [this](const PersistentModel* related) { return !related || related->m_context == this; };
    auto check = [&](const std::vector<PersistentModel*>& objects) {
        for (const PersistentModel* object : objects) {
            bool linked = true;
            switch (object->kind()) {
            case PersistentModel::Kind::episode: {
                const auto* episode = static_cast<const Episode*>(object);
                linked = isOurs(episode->m_feed) && isOurs(episode->m_rssMetadata);
                break;
            }
            case PersistentModel::Kind::channelSubscription:
                linked = isOurs(static_cast<const ChannelSubscription*>(object)->m_feed);
                break;
            case PersistentModel::Kind::rssItemMetadata:
                linked = isOurs(static_cast<const RSSItemMetadata*>(object)->m_episode);
                break;
            case PersistentModel::Kind::podcastFeed: {
                const auto* feed = static_cast<const PodcastFeed*>(object);
                linked = std::all_of(feed->m_episodes.begin(), feed->m_episodes.end(), isOurs) &&
                         std::all_of(feed->m_subscriptions.begin(), feed->m_subscriptions.end(), isOurs);
                break;
            }
            }
            if (!linked) {
                throw Platform::waveloreError(
                    QStringLiteral("The library could not be saved: an object refers to one that was not inserted."));
            }
        }
    };
    check(m_inserted);
    check(m_changed);
}

void ModelContext::save()
{
    // Must come before the check for changes: a failed background save puts its objects back, and
    // they then go out with this write.
    finishBackgroundSaves();
    if (!hasChanges()) {
        return;
    }
    cascadeIntoDeletedOwners();
    checkLinksBeforeSave();
    if (m_store) {
        // If the write throws, clearPending() is not reached and the same changes stay pending for
        // another attempt.
        m_store->write(*this);
    }
    clearPending();
    emit didSave();
}

// Marks the pending work as stored. m_storedId catches up with m_id here: an object stored as A
// and renamed to B keeps A as its stored id until this point, so the write can still find the old
// row.
void ModelContext::clearPending()
{
    for (PersistentModel* object : m_inserted) {
        object->m_persisted = true;
        object->m_storedId = object->m_id;
    }
    for (PersistentModel* object : m_changed) {
        object->m_changed = false;
        object->m_storedId = object->m_id;
    }
    m_inserted.clear();
    m_changed.clear();
    m_deleted.clear();
}

void ModelContext::saveInBackground()
{
    if (!m_store) {
        save();
        return;
    }
    // Takes in failures already reported without waiting for writes still under way, so their
    // objects join the rows collected below.
    collectFinishedSaves();
    if (!hasChanges()) {
        return;
    }
    cascadeIntoDeletedOwners();
    checkLinksBeforeSave();
    std::shared_ptr<const LibraryStore::PendingRows> rows = LibraryStore::pendingRows(*this);
    auto handedOver = std::make_shared<HandedOver>();
    handedOver->inserted = m_inserted;
    for (PersistentModel* object : m_changed) {
        // The stored id has to be noted now, because clearPending() overwrites it and a failed
        // write needs the earlier one back.
        handedOver->changed.emplace_back(object, object->m_storedId);
    }
    handedOver->deleted = m_deleted;
    clearPending();
    emit didSave();

    if (!m_writer) {
        m_writer = std::make_unique<QThreadPool>();
        // One thread: the saves are written in the order they were made.
        m_writer->setMaxThreadCount(1);
    }
    LibraryStore* store = m_store;
    // The rows and the record of what was handed over are captured by shared pointer, so both live
    // until the write is done. A successful write returns without touching the context; a failed
    // one leaves its message under the mutex and asks the context's own thread to collect it.
    m_writer->start([this, store, rows, handedOver] {
        try {
            store->write(*rows);
            return;
        } catch (const Platform::Error& error) {
            const std::lock_guard<std::mutex> finished(m_finishedMutex);
            m_failedSaves.emplace_back(handedOver, error.message());
        } catch (const std::exception& error) {
            const std::lock_guard<std::mutex> finished(m_finishedMutex);
            m_failedSaves.emplace_back(handedOver, QString::fromUtf8(error.what()));
        }
        // The context outlives this thread's work (its destructor waits for it).
        QMetaObject::invokeMethod(this, &ModelContext::collectFinishedSaves, Qt::QueuedConnection);
    });
}

// Without a writer no save was ever handed over, so the work runs at once on the calling thread.
// Otherwise it runs on the writer's thread after the earlier saves have been tried, whether or not
// they succeeded.
void ModelContext::afterSavesWritten(std::function<void()> work)
{
    if (!m_writer) {
        work();
        return;
    }
    // The store's thread runs one piece of work at a time, in the order given.
    m_writer->start(std::move(work));
}

// Blocks until the writer is idle, including work queued by afterSavesWritten(), then collects
// failures directly. A queued call to collectFinishedSaves() that arrives afterwards finds an
// empty list and does nothing.
void ModelContext::finishBackgroundSaves()
{
    if (m_writer) {
        m_writer->waitForDone();
    }
    collectFinishedSaves();
}

void ModelContext::collectFinishedSaves()
{
    std::vector<std::pair<std::shared_ptr<HandedOver>, QString>> failed;
    {
        const std::lock_guard<std::mutex> finished(m_finishedMutex);
        // Swapping the list out keeps the lock short, so the signal handlers below run without
        // holding it.
        failed.swap(m_failedSaves);
    }
    for (const auto& [save, message] : failed) {
        putBack(*save);
        emit backgroundSaveFailed(message);
    }
}

// Undoes clearPending() for a save that failed, merging it with whatever happened to the objects
// since. An episode inserted, handed over and then edited moves from m_changed back to m_inserted,
// and one insert carries both.
void ModelContext::putBack(const HandedOver& save)
{
    const auto contains = [](const std::vector<PersistentModel*>& objects, const PersistentModel* object) {
        return std::find(objects.begin(), objects.end(), object) != objects.end();
    };
    // Not stored after all: inserted again by the next save (whatever was changed since goes
    // with it).
    for (PersistentModel* object : save.inserted) {
        object->m_persisted = false;
        if (object->m_changed) {
            object->m_changed = false;
            erase(m_changed, object);
        }
        if (object->m_deleted) {
            // The insert never reached the file, so there is no row to delete and the pending
            // deletion is dropped as well.
            erase(m_deleted, object);
        } else if (!contains(m_inserted, object)) {
            m_inserted.push_back(object);
        }
    }
    for (const auto& [object, storedId] : save.changed) {
        if (object->m_storedId == object->m_id) {
            object->m_storedId = storedId;
        }
        // An object whose own insert failed earlier is no longer marked persisted. It already
        // waits in m_inserted, and that insert will carry this change too.
        if (object->m_persisted && !object->m_deleted && !object->m_changed) {
            object->m_changed = true;
            m_changed.push_back(object);
        }
    }
    for (PersistentModel* object : save.deleted) {
        // As above, an object without a row needs no deletion, and one already queued is not
        // queued twice.
        if (object->m_persisted && !contains(m_deleted, object)) {
            m_deleted.push_back(object);
        }
    }
}

std::optional<QString> ModelContext::storedEpisodeDescription(const Episode& episode) const
{
    if (!m_store || !episode.isPersisted()) {
        return std::nullopt;
    }
    // Looks under the stored id rather than the current one, since an id changed but not yet saved
    // leaves the row under the old id.
    return m_store->readLongText(LibraryStore::LongText::episodeNotes, episode.m_storedId);
}

std::optional<QString> ModelContext::storedHtmlDescription(const RSSItemMetadata& item) const
{
    if (!m_store || !item.isPersisted()) {
        return std::nullopt;
    }
    return m_store->readLongText(LibraryStore::LongText::itemHTML, item.m_storedId);
}

// Gives the file path and row id as plain values, so notes can be read later without the episode.
// There is no place to give when the description is already in memory or the episode has no row.
std::optional<ModelContext::StoredNotesPlace> ModelContext::storedNotesPlace(const Episode& episode) const
{
    if (!m_store || episode.isDescriptionLoaded() || !episode.isPersisted()) {
        return std::nullopt;
    }
    return StoredNotesPlace{m_store->path(), episode.m_storedId};
}

namespace {

// Reads on any thread the long texts of these owners that are still only in the store.
template <typename M>
std::function<ModelContext::StoredDescriptions()> longTextsReader(const LibraryStore* store, LibraryStore::LongText text,
                                                                  const std::vector<const M*>& owners,
                                                                  bool (M::*isLoaded)() const,
                                                                  QUuid (*storedId)(const M&))
{
    // The owners are examined now, while the reader is being made; the function returned works
    // from these ids alone.
    std::vector<std::pair<QUuid, QUuid>> wanted; // the owner's id, the id its row is stored under
    for (const M* owner : owners) {
        if (!(owner->*isLoaded)() && owner->isPersisted()) {
            wanted.emplace_back(owner->id(), storedId(*owner));
        }
    }
    if (!store || wanted.empty()) {
        return [] { return ModelContext::StoredDescriptions{}; };
    }
    // The path and ids are captured by value, so the reader uses neither the context nor the
    // models when it runs. Its results are keyed by the ids the owners had when it was made.
    return [path = store->path(), text, wanted = std::move(wanted)] {
        return LibraryStore::readLongTexts(path, text, wanted);
    };
}

} // namespace

std::function<ModelContext::StoredDescriptions()>
ModelContext::storedDescriptionsReader(const std::vector<const Episode*>& episodes) const
{
    return longTextsReader<Episode>(m_store, LibraryStore::LongText::episodeNotes, episodes,
                                    &Episode::isDescriptionLoaded,
                                    [](const Episode& episode) { return episode.m_storedId; });
}

std::function<ModelContext::StoredDescriptions()>
ModelContext::storedHtmlDescriptionsReader(const std::vector<const RSSItemMetadata*>& items) const
{
    return longTextsReader<RSSItemMetadata>(m_store, LibraryStore::LongText::itemHTML, items,
                                            &RSSItemMetadata::isHtmlDescriptionLoaded,
                                            [](const RSSItemMetadata& item) { return item.m_storedId; });
}

} // namespace Wavelore
