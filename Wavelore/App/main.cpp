#include "Wavelore/Models/ModelContainer.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    QApplication::setDesktopFileName(QStringLiteral("wavelore"));
    // The library must open before anything else runs; when it cannot, the program stops
    // with "Failed to open Wavelore store: <error>".
    Wavelore::sharedModelContainer();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Wavelore"));
    window.resize(1100, 700);
    window.show();
    return QApplication::exec();
}
