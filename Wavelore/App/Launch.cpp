#include "Wavelore/App/Launch.h"

#include "Wavelore/App/LibraryLock.h"
#include "Wavelore/App/SingleInstance.h"

#include <QCoreApplication>

#include <chrono>

namespace Wavelore::Launch {

namespace {
// A program that is ending lets go of its library within moments.
constexpr std::chrono::seconds kLibraryPatience{15};
} // namespace

Verdict claim(SingleInstance& instance, const QString& libraryRoot, std::unique_ptr<LibraryLock>& lock)
{
    // Before the library is opened: a launch that hands over never touches it.
    if (instance.claim() == SingleInstance::Role::secondary) {
        return Verdict::handedOver;
    }
    // Without a session bus, or on another one, only the library tells two programs apart: a
    // second one on it says so and ends before it opens or sweeps anything there.
    lock = LibraryLock::claimOnceFree(libraryRoot, kLibraryPatience);
    if (!lock) {
        LibraryLock::tellInUse(libraryRoot);
        return Verdict::libraryInUse;
    }
    return Verdict::run;
}

void announceEndingAtQuit(SingleInstance& instance, LibraryLock& lock)
{
    // Connected before the program is built, so this runs before the program stops its work.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &instance, [&instance, &lock] {
        lock.announceEnding();
        instance.release();
    });
}

} // namespace Wavelore::Launch
