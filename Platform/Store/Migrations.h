#pragma once

#include "Platform/Store/Database.h"

#include <functional>
#include <vector>

namespace Platform::Store {

// One numbered step of a schema's history. Steps run in order, each in its own transaction,
// and the table "schema_versions" records every step that has run.
struct Migration {
    int version;
    std::function<void(Database&)> apply;
};

// Versions already recorded in the database, ascending (empty for a new database).
std::vector<int> appliedVersions(Database& database);

// Runs every migration whose version is not yet recorded. Throws when the database records a
// version this program does not know (it was written by a newer program) or a step fails; a
// failed step leaves the database as it was before that step.
void migrate(Database& database, const std::vector<Migration>& migrations);

} // namespace Platform::Store
