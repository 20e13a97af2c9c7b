#pragma once

#include "Wavelore/Models/ChannelSubscription.h"
#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Models/RSSItemMetadata.h"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

class QThreadPool;

namespace Wavelore {

class LibraryStore;

// The objects of the library as the program sees them: every stored object is loaded once
// (one object per id), inserts and deletions are pending until save(), which writes every
// pending change in one transaction. Used on the main thread only.
class ModelContext : public QObject {
    Q_OBJECT

public:
    // A context over a store (none: kept in memory only, save() only clears the pending state).
    explicit ModelContext(LibraryStore* store = nullptr, QObject* parent = nullptr);
    ~ModelContext() override;

    // Takes ownership of a new object and returns it; it is written by the next save. Objects
    // it is linked to must be inserted before that save, too.
    template <typename T> T* insert(std::unique_ptr<T> object)
    {
        T* raw = object.get();
        registry<T>().objects.push_back(std::move(object));
        adopt(raw);
        return raw;
    }

    // Deletes an object with the cascade rules: a feed takes its episodes (and their RSS
    // metadata) and subscriptions with it, an episode its RSS metadata. The deleted objects
    // keep their stored fields readable (isDeleted() answers true) but lose their links at
    // once, so read what the clean-up needs (a feed's slug, an episode's id) beforehand. The
    // rows go with the next save, together with any object linked to a deleted owner since.
    void remove(PersistentModel* object);

    // The live objects of a type that satisfy the predicate, in the order given by
    // `areInIncreasingOrder` (stable), else in load and insertion order.
    template <typename T>
    std::vector<T*> fetch(const std::function<bool(const T&)>& predicate = {},
                          const std::function<bool(const T&, const T&)>& areInIncreasingOrder = {}) const
    {
        std::vector<T*> result;
        for (const auto& object : registry<T>().objects) {
            if (!object->isDeleted() && (!predicate || predicate(*object))) {
                result.push_back(object.get());
            }
        }
        if (areInIncreasingOrder) {
            std::stable_sort(result.begin(), result.end(),
                             [&](const T* a, const T* b) { return areInIncreasingOrder(*a, *b); });
        }
        return result;
    }

    // The live object with this id, or null.
    template <typename T> T* object(const QUuid& id) const { return registry<T>().byId.value(id, nullptr); }

    // Whether anything was inserted, changed or deleted since the last save.
    bool hasChanges() const;

    // A number for the library as it is now: it changes at every modelChanged (taken before any
    // observer hears of the change) and is never given to another state of any context of the
    // program, so an equal number means that nothing in the library changed in between.
    quint64 state() const { return m_state; }

    // Writes every pending change in one transaction. On failure nothing is written, the
    // pending changes stay pending and the context stays usable; throws Platform::Error. Saves
    // handed to the store's thread before are written first.
    void save();

    // save() with the store written on a thread of its own, so a long text never holds the main
    // thread: the pending changes are taken now as the rows they write (their texts shared, not
    // copied) and count as saved, and the store writes them in one transaction, in the order of
    // the saves. When that fails, nothing of it is written, its changes are pending again (an
    // object changed since keeps its newer values) and backgroundSaveFailed tells why. Throws
    // Platform::Error, as save() does, for an object linked to one that was never inserted.
    void saveInBackground();
    // Waits until every save handed to the store's thread is written (the end of the program,
    // and readers of the store file).
    void finishBackgroundSaves();
    // Runs `work` on the store's thread once every save handed to it so far is written (at
    // once, on this thread, when nothing is written in the background): for what may follow
    // only what the library already holds.
    void afterSavesWritten(std::function<void()> work);

    // Called by the models; not for other callers.
    void modelDidChange(PersistentModel* model);
    void modelIdDidChange(PersistentModel* model, const QUuid& oldId);

    // The notes the store holds for an episode loaded without them; none without a store or a
    // stored row. Main thread.
    std::optional<QString> storedEpisodeDescription(const Episode& episode) const;
    // A reading of the stored notes of these episodes that runs on any thread (with a connection
    // of its own), so long notes are read off the main thread; each comes back with the
    // episode's id, to be handed to Episode::keepStoredDescription on the main thread. Episodes
    // that have their notes are left out.
    using StoredDescriptions = std::vector<std::pair<QUuid, QString>>;
    std::function<StoredDescriptions()> storedDescriptionsReader(const std::vector<const Episode*>& episodes) const;
    // The same two for the HTML of subscribed items' notes (RSSItemMetadata::htmlDescription),
    // each read coming back with the item's id.
    std::optional<QString> storedHtmlDescription(const RSSItemMetadata& item) const;
    std::function<StoredDescriptions()>
    storedHtmlDescriptionsReader(const std::vector<const RSSItemMetadata*>& items) const;
    // Where the notes of an episode loaded without them are read on another thread, one at a
    // time (LibraryStore::NotesReader): the store's file and the id the episode's row is stored
    // under. None when the episode has its notes, or there is no store to read them from.
    struct StoredNotesPlace {
        QString storePath;
        QUuid storedId;
    };
    std::optional<StoredNotesPlace> storedNotesPlace(const Episode& episode) const;

signals:
    // Every write of a stored property or relationship, every insert and every deletion.
    void modelChanged(Wavelore::PersistentModel* model);
    // After a save has committed, or, for saveInBackground, once its changes are taken.
    void didSave();
    // A save on the store's thread failed; its changes are pending again.
    void backgroundSaveFailed(const QString& message);

private:
    friend class LibraryStore;
    friend struct LibrarySchema;

    template <typename T> struct Registry {
        std::vector<std::unique_ptr<T>> objects; // live and deleted, in load and insertion order
        QHash<QUuid, T*> byId;                   // live objects only
    };

    template <typename T> Registry<T>& registry()
    {
        if constexpr (std::is_same_v<T, PodcastFeed>) {
            return m_feeds;
        } else if constexpr (std::is_same_v<T, Episode>) {
            return m_episodes;
        } else if constexpr (std::is_same_v<T, ChannelSubscription>) {
            return m_subscriptions;
        } else {
            static_assert(std::is_same_v<T, RSSItemMetadata>, "not a persistent model");
            return m_metadata;
        }
    }
    template <typename T> const Registry<T>& registry() const { return const_cast<ModelContext*>(this)->registry<T>(); }

    // Registers a loaded object that is already stored (used by LibraryStore).
    template <typename T> T* adoptStored(std::unique_ptr<T> object)
    {
        T* raw = object.get();
        registry<T>().objects.push_back(std::move(object));
        raw->m_context = this;
        raw->m_persisted = true;
        raw->m_storedId = raw->id();
        registry<T>().byId.insert(raw->id(), raw);
        return raw;
    }

    // Calls f(registry, typed object) for the registry of the object's model.
    template <typename F> void withRegistry(PersistentModel* object, F&& f)
    {
        switch (object->kind()) {
        case PersistentModel::Kind::podcastFeed:
            return f(m_feeds, static_cast<PodcastFeed*>(object));
        case PersistentModel::Kind::episode:
            return f(m_episodes, static_cast<Episode*>(object));
        case PersistentModel::Kind::channelSubscription:
            return f(m_subscriptions, static_cast<ChannelSubscription*>(object));
        case PersistentModel::Kind::rssItemMetadata:
            return f(m_metadata, static_cast<RSSItemMetadata*>(object));
        }
    }

    // The objects of one save handed to the store's thread, to put back when it fails.
    struct HandedOver {
        std::vector<PersistentModel*> inserted;
        std::vector<std::pair<PersistentModel*, QUuid>> changed; // with the id it was stored under before
        std::vector<PersistentModel*> deleted;
    };
    // A state number no context of the program was given before.
    static quint64 nextState();
    // Marks the pending changes saved, as a successful write does.
    void clearPending();
    void collectFinishedSaves();
    void putBack(const HandedOver& save);

    void adopt(PersistentModel* object);
    void markDeleted(PersistentModel* object);
    void cascadeIntoDeletedOwners();
    void checkLinksBeforeSave() const;
    void unregister(PersistentModel* object);

    LibraryStore* m_store;
    quint64 m_state;
    Registry<PodcastFeed> m_feeds;
    Registry<Episode> m_episodes;
    Registry<ChannelSubscription> m_subscriptions;
    Registry<RSSItemMetadata> m_metadata;
    std::vector<PersistentModel*> m_inserted; // pending inserts, in insertion order
    std::vector<PersistentModel*> m_changed;  // stored objects written since the last save
    std::vector<PersistentModel*> m_deleted;  // stored objects deleted since the last save

    // The store's thread, made at the first saveInBackground, and the saves it finished whose
    // outcome the main thread has not taken yet (failed ones with their message).
    std::unique_ptr<QThreadPool> m_writer;
    std::mutex m_finishedMutex;
    std::vector<std::pair<std::shared_ptr<HandedOver>, QString>> m_failedSaves;
};

} // namespace Wavelore
