// The file chooser the program opens to import files, at the size it opens with, over a folder
// of long episode names, so its Size, Type and Date columns can be judged.
#include "ScreenshotSupport.h"

#include "Platform/Widgets/QtFileDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QTreeView>

int main(int argc, char** argv)
{
    ScreenshotSession session(argc, argv);
    QTemporaryDir folder;
    const struct {
        const char* name;
        qint64 bytes;
    } files[] = {
        {"Episode 101 – Turning green wood on a pole lathe in the rain.mp3", 48'200'000},
        {"Episode 102 – Sharpening, honing and stropping the long gouge.mp4", 312'000'000},
        {"Workshop recording of the Sunday morning session.mov", 1'100'000'000},
        {"Subscriptions exported from the old podcast player.opml", 2'400},
    };
    for (const auto& file : files) {
        QFile made(folder.filePath(QString::fromUtf8(file.name)));
        // Setting the length is enough for the Size column: no content is written, so even the 1.1
        // GB file is quick to make.
        if (!made.open(QIODevice::WriteOnly) || !made.resize(file.bytes)) {
            return 1;
        }
    }
    QDir(folder.path()).mkdir(QStringLiteral("Recordings of the autumn courses"));

    Platform::QtFileDialogs dialogs;
    Platform::FileDialogRequest request;
    request.title = QStringLiteral("Import Files");
    request.directory = folder.path();
    bool saved = false;
    QTimer driver;
    // Connected and started before openFiles(), because the picture has to be taken while the
    // dialog is open; `saved` is read right after that call returns.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* list = panel ? panel->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
        // Four files and one subfolder make five rows. Until the dialog is up and its list has
        // them all, the tick does nothing and the next one, 50 ms later, looks again.
        if (!list || list->model()->rowCount(list->rootIndex()) < 5) {
            return;
        }
        // Stopped before saving: save() runs the event loop, where another tick would enter this
        // handler again.
        driver.stop();
        saved = session.save(*panel, QStringLiteral("FileChooser-import"));
        panel->reject();
    });
    driver.start(50);
    dialogs.openFiles(request);
    return saved ? session.exitCode() : 1;
}
