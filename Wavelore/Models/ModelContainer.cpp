/*
 * Opens the library's store, loads its objects into a single context and keeps the two together.
 * The process-wide path runs from sharedModelContainer() through openLibraryContainer() to
 * ModelContainer::open(), with the page check still running when the container is handed out.
 * Damage can therefore surface after a successful open, which is why whenLibraryWhole() takes the
 * verdict later. A failure on either route ends in the same stop of the process.
 */
#include "Wavelore/Models/ModelContainer.h"

#include "Wavelore/Models/LibraryStore.h"

#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Wavelore {

// The context is built on the raw store pointer, so the store member has to be initialized first.
// The container is ready for use only after the load in the body has filled the context.
ModelContainer::ModelContainer(std::unique_ptr<LibraryStore> store)
    : m_store(std::move(store)), m_context(std::make_unique<ModelContext>(m_store.get()))
{
    m_store->load(*m_context);
}

ModelContainer::~ModelContainer()
{
    // The context's objects go before the store they came from.
    m_context.reset();
}

std::unique_ptr<ModelContainer> ModelContainer::open(const QString& storePath, LibraryStore::PageCheck check,
                                                     std::function<void()> beforeCheckingPages)
{
    return std::unique_ptr<ModelContainer>(
        new ModelContainer(LibraryStore::open(storePath, check, std::move(beforeCheckingPages))));
}

std::unique_ptr<ModelContainer> ModelContainer::inMemory()
{
    return open(QStringLiteral(":memory:"));
}

QString ModelContainer::storePath() const
{
    return m_store->path();
}

QString libraryStorePath()
{
    return Platform::libraryRoot() + QStringLiteral("/Wavelore.store");
}

std::unique_ptr<ModelContainer> openLibraryContainer()
{
    const QString folder = Platform::libraryRoot();
    // mkpath() also succeeds when the folder already exists, so only a real failure to create it
    // throws here.
    if (!QDir().mkpath(folder)) {
        throw Platform::waveloreError(QStringLiteral("The folder %1 could not be created.").arg(folder));
    }
    return ModelContainer::open(libraryStorePath(), LibraryStore::PageCheck::alongside);
}

QString storeOpenFailureMessage(const QString& error)
{
    return QStringLiteral("Failed to open Wavelore store: ") + error;
}

namespace {

[[noreturn]] void stopOverUnopenedStore(const std::exception& error)
{
    const QString message = storeOpenFailureMessage(Platform::errorText(error));
    Platform::logLine(message);
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    // _Exit() runs no destructors or exit handlers and need not flush streams, so the message is
    // pushed out by hand.
    std::fflush(stderr);
    // Nothing is retried and nothing else should touch the library: stop at once.
    std::_Exit(1);
}

} // namespace

ModelContainer& sharedModelContainer()
{
    static std::unique_ptr<ModelContainer> container;
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the container is built, then share
    // it.
    std::call_once(once, [] {
        try {
            container = openLibraryContainer();
        } catch (const std::exception& error) {
            stopOverUnopenedStore(error);
        }
    });
    return *container;
}

void whenLibraryWhole(const ModelContext& context, QObject* receiver, std::function<void()> then)
{
    LibraryStore::whenPagesChecked(context, receiver,
                                   [then = std::move(then)](const std::optional<Platform::Error>& damage) {
                                       if (damage) {
                                           stopOverUnopenedStore(*damage);
                                       }
                                       then();
                                   });
}

} // namespace Wavelore
