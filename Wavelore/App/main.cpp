#include "Platform/Memory.h"
#include "Platform/Paths.h"
#include "Platform/Symbols.h"
#include "Wavelore/App/LibraryLock.h"
#include "Wavelore/App/Program.h"
#include "Wavelore/App/SingleInstance.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before any thread starts: freed buffers of the worker threads go back to the system.
    Platform::limitAllocatorArenas();
    // Held until after the application object has gone, and with it the last background work
    // the program waits for as it ends: a later launch never sweeps what this one still writes.
    std::unique_ptr<Wavelore::LibraryLock> libraryLock;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    QApplication::setDesktopFileName(QStringLiteral("wavelore"));

    // One program per user: a second launch brings the first forward and ends here, before it
    // opens the library.
    Wavelore::SingleInstance instance;
    if (instance.claim() == Wavelore::SingleInstance::Role::secondary) {
        return 0;
    }
    Platform::useFallbackIconTheme();

    // One program per library: a second one on the same library (without a session bus, or on
    // another one) says so and ends before it opens or sweeps anything there. A program that is
    // ending lets go of the library within moments; a launch meanwhile waits for it.
    const QString library = Platform::libraryRoot();
    libraryLock = Wavelore::LibraryLock::claimOnceFree(library, std::chrono::seconds(15));
    if (!libraryLock) {
        Wavelore::LibraryLock::tellInUse(library);
        return 1;
    }
    // A launch while this program ends waits for it instead of being refused.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [lock = libraryLock.get()] { lock->announceEnding(); });

    Wavelore::SystemEdges edges;
    Wavelore::Program program(edges.edges());
    program.start(&instance);
    const int status = QApplication::exec();
    instance.release();
    return status;
}
