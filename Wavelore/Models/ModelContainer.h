#pragma once

#include "Wavelore/Models/LibraryStore.h"
#include "Wavelore/Models/ModelContext.h"

#include <QString>

#include <functional>
#include <memory>

namespace Wavelore {

// The library's store file and its one main context.
class ModelContainer {
public:
    // Opens (or creates) the store file, bringing its schema up to date. Throws Platform::Error
    // when the file cannot be opened, is damaged, is not a Wavelore store, or was written by a
    // newer program; such a file is left exactly as it was. With the pages checked alongside
    // (the program's own start), a damaged page may instead be told by whenLibraryWhole();
    // `beforeCheckingPages` is handed to the store (LibraryStore::open).
    static std::unique_ptr<ModelContainer> open(const QString& storePath,
                                                LibraryStore::PageCheck check = LibraryStore::PageCheck::beforeReturning,
                                                std::function<void()> beforeCheckingPages = {});
    // A store in memory only (tests and previews).
    static std::unique_ptr<ModelContainer> inMemory();

    ~ModelContainer();

    ModelContext& mainContext() { return *m_context; }
    QString storePath() const;

private:
    explicit ModelContainer(std::unique_ptr<LibraryStore> store);

    std::unique_ptr<LibraryStore> m_store;
    std::unique_ptr<ModelContext> m_context;
};

// "Wavelore.store" in the library's root folder ($XDG_DATA_HOME/Wavelore).
QString libraryStorePath();

// Creates the library folder with any missing parents and opens the store there, its pages
// checked alongside the start. Throws Platform::Error with the reason on failure.
std::unique_ptr<ModelContainer> openLibraryContainer();

// "Failed to open Wavelore store: <error>"
QString storeOpenFailureMessage(const QString& error);

// The process's one container over the library store, opened on first use. When it cannot be
// opened the program stops at once: the failure message goes to the log and to standard
// error, and the process exits with status 1.
ModelContainer& sharedModelContainer();

// Runs `then` once the store the context was loaded from is known to be whole (its pages are read
// alongside the start): at once when that is already known, else from the main event loop (not at
// all once `receiver` is gone). A damaged store stops the program there instead, as
// sharedModelContainer() does. Main thread.
void whenLibraryWhole(const ModelContext& context, QObject* receiver, std::function<void()> then);

} // namespace Wavelore
