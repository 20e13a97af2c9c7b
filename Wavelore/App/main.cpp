#include "Platform/Memory.h"
#include "Platform/Paths.h"
#include "Platform/Symbols.h"
#include "Wavelore/App/Launch.h"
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

    // One program per user and one per library: a second launch brings the running program
    // forward, or says the library is in use, and ends here; a launch while the program ends
    // waits for it.
    Wavelore::SingleInstance instance;
    switch (Wavelore::Launch::claim(instance, Platform::libraryRoot(), libraryLock)) {
    case Wavelore::Launch::Verdict::handedOver:
        return 0;
    case Wavelore::Launch::Verdict::libraryInUse:
        return 1;
    case Wavelore::Launch::Verdict::run:
        break;
    }
    Platform::useFallbackIconTheme();
    Wavelore::Launch::announceEndingAtQuit(instance, *libraryLock);

    Wavelore::SystemEdges edges;
    Wavelore::Program program(edges.edges());
    program.start(&instance);
    const int status = QApplication::exec();
    instance.release();
    return status;
}
