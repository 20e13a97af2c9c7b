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
    // another one) says so and ends before it opens or sweeps anything there.
    const QString library = Platform::libraryRoot();
    const std::unique_ptr<Wavelore::LibraryLock> libraryLock = Wavelore::LibraryLock::claim(library);
    if (!libraryLock) {
        Wavelore::LibraryLock::tellInUse(library);
        return 1;
    }

    Wavelore::SystemEdges edges;
    Wavelore::Program program(edges.edges());
    program.start(&instance);
    return QApplication::exec();
}
