#pragma once

#include "Platform/Store/Database.h"
#include "Wavelore/Models/PersistentModel.h"

#include <QString>

#include <memory>
#include <mutex>

namespace Wavelore {

class ModelContext;

// The library's SQLite file: validates and migrates it on open, loads every object into a
// context, and writes a context's pending changes in one transaction.
class LibraryStore {
public:
    // Throws Platform::Error for a file that cannot be opened, is damaged, belongs to another
    // program or was written by a newer one; nothing is written to such a file. A damaged file
    // and a folder or file the program may not write are named, with what to do.
    static std::unique_ptr<LibraryStore> open(const QString& path);
    ~LibraryStore();

    void load(ModelContext& context);
    // Writes the context's pending inserts, changes and deletions; all or nothing.
    void write(const ModelContext& context);

    // The context's pending inserts, changes and deletions as the rows they write, taken on the
    // main thread: values only, the texts sharing the models' characters, so taking them costs
    // what the number of objects costs and writing them needs nothing of the context.
    struct PendingRows;
    static std::shared_ptr<const PendingRows> pendingRows(const ModelContext& context);
    // Writes rows taken by pendingRows in one transaction; all or nothing. Any thread; writes
    // from several threads take turns.
    void write(const PendingRows& rows);

    QString path() const { return m_database.path(); }
    Platform::Store::Database& database() { return m_database; }

private:
    struct Statements;
    explicit LibraryStore(Platform::Store::Database database);
    static std::unique_ptr<LibraryStore> openChecked(const QString& path);

    static bool updateKeepsColumns(PersistentModel::Kind kind);

    Platform::Store::Database m_database;
    std::unique_ptr<Statements> m_statements;
    std::mutex m_writing;
};

} // namespace Wavelore
