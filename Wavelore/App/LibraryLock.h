#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <string_view>

namespace Wavelore {

// One program per library. Two programs on one library would each take the other's work in
// progress for leftovers and remove it, so the program holds a lock on a file in the library
// folder for as long as it runs, and a second program on the same library stops before it opens
// anything there. The lock goes with the process, however it ends. (The single-instance name on
// the session bus raises a running program; this holds where there is no bus, or two.)
class LibraryLock {
public:
    static inline const QString kFileName = QStringLiteral("Wavelore.lock");

    // Takes the library for this program; none when another program holds it. When the lock
    // file cannot be made at all (a read-only folder), the program goes on without it.
    static std::unique_ptr<LibraryLock> claim(const QString& rootDirectory);
    // The same, but a library held by a program that has announced its end is asked for again
    // for up to `patience` (after saying so on the standard error): a program that is ending
    // holds it until its last work is written, which takes moments. A library held by a program
    // that goes on running is refused at once, as claim refuses it. While it waits, the thread's
    // events are served: a later launch that asks this one to come forward is answered, and this
    // one comes forward as it starts.
    static std::unique_ptr<LibraryLock> claimOnceFree(const QString& rootDirectory, std::chrono::milliseconds patience);
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    // Tells later launches that the program holding the library is ending, so that they wait
    // for it instead of giving up at once.
    void announceEnding();

    // What a second program says before it ends.
    static QString inUseText(const QString& rootDirectory);
    // What a later program says on the standard error while it waits for the library.
    static QString waitingText(const QString& rootDirectory);
    // Says it on the standard error, and in a message box where there is a display.
    static void tellInUse(const QString& rootDirectory);

private:
    static constexpr std::string_view kEndingWord = "ending";
    static bool holderIsEnding(const QString& rootDirectory);
    explicit LibraryLock(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor = -1;
};

} // namespace Wavelore
