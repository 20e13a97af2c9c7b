#pragma once

#include <QUuid>

namespace Wavelore {

class ModelContext;
struct LibrarySchema;

// Common base of the library's persistent models. An object is created on its own with its
// declared defaults (not yet in a context), filled in, then handed to ModelContext::insert,
// which owns it from then on; pointers to it stay valid for the life of the context, also
// after it has been deleted (isDeleted() then answers true). Equality is identity: two
// pointers are the same object exactly when they are equal.
//
// Every write of a stored property marks the object changed and emits the context's
// modelChanged signal, also when the new value equals the old one. Models are used on the
// main thread only.
class PersistentModel {
public:
    enum class Kind { podcastFeed, episode, channelSubscription, rssItemMetadata };

    PersistentModel& operator=(const PersistentModel&) = delete;
    virtual ~PersistentModel();

    Kind kind() const { return m_kind; }

    // Identity: unique in the store; a new object gets a fresh random UUID.
    const QUuid& id() const { return m_id; }
    void setId(const QUuid& id);

    // The context that owns the object; none until it is inserted.
    ModelContext* modelContext() const { return m_context; }
    bool isDeleted() const { return m_deleted; }
    // Inserted and saved at least once.
    bool isPersisted() const { return m_persisted; }

protected:
    explicit PersistentModel(Kind kind);
    // For objects read from the store: no fresh id, every field comes from the row.
    struct FromStore {};
    PersistentModel(Kind kind, FromStore);
    // A copy outside every context (DetachedFeed): the same id, in no context, not stored. Each
    // model declares its own copy constructor private, so only DetachedFeed copies.
    PersistentModel(const PersistentModel& other);
    // Records a write: marks the object changed and notifies observers.
    void didChange();

private:
    friend class ModelContext;
    friend struct LibrarySchema;

    Kind m_kind;
    QUuid m_id;
    QUuid m_storedId; // the id under which the row is stored, to follow a changed id
    ModelContext* m_context = nullptr;
    bool m_persisted = false;
    bool m_changed = false;
    bool m_deleted = false;
    // Columns (by position in the model's table) whose stored value could not be read as the
    // field's type; each stays as stored until the field is given a value of its own.
    mutable quint64 m_unreadableColumns = 0;
};

} // namespace Wavelore

// Declares a stored property: a getter `name()`, a setter that always records the write, and
// the member `m_name`, whose default initialiser may follow the macro:
//   WAVELORE_STORED_PROPERTY(QString, itunesType, setItunesType) = QStringLiteral("episodic");
#define WAVELORE_STORED_PROPERTY(Type, name, Setter)                                                                   \
public:                                                                                                                \
    const Type& name() const                                                                                           \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void Setter(Type value)                                                                                            \
    {                                                                                                                  \
        m_##name = std::move(value);                                                                                   \
        didChange();                                                                                                   \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name
