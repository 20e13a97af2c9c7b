/*
 * Brings a database's schema up to date by running the numbered steps it has not recorded yet. The
 * record table is created first, then a database with an unknown version is refused before any
 * step runs. The missing steps are sorted by version and run one by one, each together with its
 * record.
 */
#include "Platform/Store/Migrations.h"

#include <algorithm>

namespace Platform::Store {

std::vector<int> appliedVersions(Database& database)
{
    std::vector<int> versions;
    if (!database.hasTable(QStringLiteral("schema_versions"))) {
        return versions;
    }
    Statement statement = database.prepare("SELECT version FROM schema_versions ORDER BY version");
    while (statement.step()) {
        versions.push_back(int(statement.integer(0)));
    }
    return versions;
}

void migrate(Database& database, const std::vector<Migration>& migrations)
{
    database.execute("CREATE TABLE IF NOT EXISTS schema_versions ("
                     " version INTEGER PRIMARY KEY NOT NULL,"
                     " appliedAt REAL NOT NULL DEFAULT ((julianday('now') - 2440587.5) * 86400.0));");
    const std::vector<int> applied = appliedVersions(database);
    for (int version : applied) {
        const bool known = std::any_of(migrations.begin(), migrations.end(),
                                       [version](const Migration& migration) { return migration.version == version; });
        if (!known) {
            throw DatabaseError(1, QStringLiteral("The store was written by a newer version of the program "
                                                  "(schema version %1).")
                                       .arg(version));
        }
    }
    std::vector<Migration> pending;
    std::copy_if(migrations.begin(), migrations.end(), std::back_inserter(pending), [&](const Migration& migration) {
        // Steps are matched one by one, not against the highest version: with 1 and 3 recorded, a
        // step 2 still runs.
        return std::find(applied.begin(), applied.end(), migration.version) == applied.end();
    });
    std::sort(pending.begin(), pending.end(),
              [](const Migration& a, const Migration& b) { return a.version < b.version; });
    for (const Migration& migration : pending) {
        Transaction transaction(database);
        migration.apply(database);
        // Written inside the step's transaction, so neither the change nor its record can stay
        // without the other. The step itself must not begin a transaction.
        Statement record = database.prepare("INSERT INTO schema_versions (version) VALUES (?1)");
        record.bind(1, migration.version).run();
        transaction.commit();
    }
}

} // namespace Platform::Store
