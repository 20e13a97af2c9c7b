#pragma once

#include <QString>

#include <memory>

namespace Wavelore {

class LibraryLock;
class SingleInstance;

// What a launch does around the program it builds, as main() does it (and the tests that launch
// the program the way main() does).
namespace Launch {

enum class Verdict {
    // This launch runs the program: it owns the library.
    run,
    // The running program was asked to come forward; this launch ends with status 0.
    handedOver,
    // Another program holds the library and goes on running (said on the standard error and, with
    // a display, in a message box); this launch ends with status 1.
    libraryInUse,
};

// One program per user: the name on the session bus, whose running holder comes forward instead
// (one that is ending is waited for). One program per library: the library's lock, waited for
// while the program that holds it is ending; a later launch asking meanwhile is answered, and this
// one comes forward as it starts. `lock` receives the library's lock.
Verdict claim(SingleInstance& instance, const QString& libraryRoot, std::unique_ptr<LibraryLock>& lock);

// As the program begins to end, before its work stops: the library's lock says that it is ending
// and the name on the bus is given up, so that a launch from any bus waits for the library and
// starts, instead of asking a program that is ending to come forward.
void announceEndingAtQuit(SingleInstance& instance, LibraryLock& lock);

} // namespace Launch

} // namespace Wavelore
