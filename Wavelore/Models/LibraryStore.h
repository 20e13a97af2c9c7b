#pragma once

#include "Platform/Store/Database.h"

#include <QString>

#include <memory>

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

    QString path() const { return m_database.path(); }
    Platform::Store::Database& database() { return m_database; }

private:
    struct Statements;
    explicit LibraryStore(Platform::Store::Database database);
    static std::unique_ptr<LibraryStore> openChecked(const QString& path);

    Platform::Store::Database m_database;
    std::unique_ptr<Statements> m_statements;
};

} // namespace Wavelore
