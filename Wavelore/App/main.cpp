#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    QApplication::setDesktopFileName(QStringLiteral("wavelore"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Wavelore"));
    window.resize(1100, 700);
    window.show();
    return QApplication::exec();
}
