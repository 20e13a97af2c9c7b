#include "Platform/Memory.h"
#include "Platform/Symbols.h"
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

    Wavelore::SystemEdges edges;
    Wavelore::Program program(edges.edges());
    program.start(&instance);
    return QApplication::exec();
}
