/*
 * Gives each new model a random id and reports writes to the owning context; without a context
 * they stay local.
 */
#include "Wavelore/Models/PersistentModel.h"

#include "Wavelore/Models/ModelContext.h"

namespace Wavelore {

PersistentModel::PersistentModel(Kind kind) : m_kind(kind), m_id(QUuid::createUuid()) {}

PersistentModel::PersistentModel(Kind kind, FromStore) : m_kind(kind) {}

PersistentModel::PersistentModel(const PersistentModel& other)
    : m_kind(other.m_kind), m_id(other.m_id), m_storedId(other.m_storedId)
{
}

PersistentModel::~PersistentModel() = default;

void PersistentModel::setId(const QUuid& id)
{
    // Saved first because the context is told after m_id is replaced, and its byId index is keyed
    // by id.
    const QUuid oldId = m_id;
    m_id = id;
    if (m_context) {
        m_context->modelIdDidChange(this, oldId);
    }
    didChange();
}

void PersistentModel::didChange()
{
    if (m_context) {
        m_context->modelDidChange(this);
    }
}

} // namespace Wavelore
