#pragma once

#include "Platform/Store/Database.h"
#include "Wavelore/Models/PersistentModel.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <utility>
#include <vector>

namespace Wavelore {

class ModelContext;

// The library's SQLite file: validates and migrates it on open, loads every object into a
// context, and writes a context's pending changes in one transaction.
class LibraryStore {
public:
    // When the check of every page for damage is made. Reading every page of a large library
    // takes a while; `alongside` has a thread of its own read them over a connection of its own
    // while the program starts, for a file that opening leaves exactly as it is (one this
    // program wrote, schema current). Until the verdict is in nothing is written to the file:
    // writes wait for it, and a damaged file fails them as open() would have failed.
    enum class PageCheck { beforeReturning, alongside };

    // Throws Platform::Error for a file that cannot be opened, is damaged, belongs to another
    // program or was written by a newer one; nothing is written to such a file. A damaged file
    // and a folder or file the program may not write are named, with what to do.
    // `beforeCheckingPages`, when set, runs on the checking thread before it reads the pages of a
    // check made alongside; whoever opens the store can hold the check back with it.
    static std::unique_ptr<LibraryStore> open(const QString& path, PageCheck check = PageCheck::beforeReturning,
                                              std::function<void()> beforeCheckingPages = {});
    ~LibraryStore();

    // Waits for the check of every page started alongside the open, if one was; throws the
    // error open() would have thrown when it found the file damaged. Any thread.
    void awaitPageCheck() const;
    // The same for the store a context was loaded from (none: nothing to wait for).
    static void awaitPageCheck(const ModelContext& context);
    // Without waiting: hands `verdict` what awaitPageCheck() would throw (none: the pages are
    // whole). Called at once on this thread when the verdict is already in or no check runs;
    // otherwise from the main event loop once it is in, and not at all if `receiver` is gone by
    // then. Main thread.
    using PageVerdict = std::function<void(const std::optional<Platform::Error>& damage)>;
    void whenPagesChecked(QObject* receiver, PageVerdict verdict);
    static void whenPagesChecked(const ModelContext& context, QObject* receiver, PageVerdict verdict);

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

    // The texts that run to megabytes, each kept beside its owner's row and left there by the
    // load when long: an episode's notes, and the HTML of a subscribed item's notes.
    enum class LongText { episodeNotes, itemHTML };
    // The text stored for the owner whose row is stored under this id (empty when it has none);
    // none when there is no such row or the store cannot be read (logged). Main thread: it reads
    // over a connection of its own, so a save under way on another thread never holds it up.
    std::optional<QString> readLongText(LongText text, const QUuid& storedId);
    // The same for several owners (the owner's id, the id its row is stored under), over a
    // connection opened for the reading: any thread. Rows that are gone are left out.
    static std::vector<std::pair<QUuid, QString>> readLongTexts(const QString& path, LongText text,
                                                                const std::vector<std::pair<QUuid, QUuid>>& owners);
    // How many long texts this process has read from any store so far, by every road: reading
    // one runs to megabytes, so those who watch the program's work count them.
    static quint64 longTextsRead();

    // Reads stored notes one episode at a time over a connection opened at its first read, so
    // that a reader going through many long notes holds one of them at a time. One thread at a
    // time; any thread.
    class NotesReader {
    public:
        explicit NotesReader(QString path) : m_path(std::move(path)) {}
        // The notes stored for the episode whose row is stored under this id; none when there is
        // no such row or the store cannot be read (logged).
        std::optional<QString> read(const QUuid& storedId);

    private:
        QString m_path;
        std::optional<Platform::Store::Database> m_database;
    };

    // Long texts up to this many bytes are loaded with the library; longer ones when first read.
    static constexpr qint64 kLongestLoadedDescription = 16 * 1024;

    QString path() const { return m_database.path(); }
    Platform::Store::Database& database() { return m_database; }

private:
    struct Statements;
    explicit LibraryStore(Platform::Store::Database database);
    static std::unique_ptr<LibraryStore> openChecked(const QString& path, PageCheck check,
                                                     std::function<void()> beforeCheckingPages);
    void checkPagesAlongside(std::function<void()> beforeCheckingPages);
    // On the checking thread, once the verdict is in: hands it to those waiting without waiting.
    void tellPageVerdict(const std::optional<Platform::Error>& damage);

    static bool updateKeepsColumns(PersistentModel::Kind kind);

    Platform::Store::Database m_database;
    std::unique_ptr<Statements> m_statements;
    std::mutex m_writing;
    std::optional<Platform::Store::Database> m_reader; // opened at the first read of unloaded notes
    // The verdict of a check of every page that runs alongside (none: the check was made at open).
    std::shared_future<std::optional<Platform::Error>> m_pageVerdict;
    std::thread m_pageChecker;
    // Guards the two below between the checking thread and the main thread.
    std::mutex m_verdictLock;
    bool m_verdictTold = false;
    std::vector<PageVerdict> m_verdictWaiters;
};

} // namespace Wavelore
