#include "Platform/Widgets/QtFileDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Plays the user at a save panel: types `name` and confirms, answers "No" when asked whether
// to replace a file (noting the question), and cancels once the panel is back after that.
struct SavePanelUser {
    QString name;
    bool typed = false;
    bool askedToReplace = false;

    void act()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            askedToReplace = true;
            box->done(QMessageBox::No);
        } else if (auto* panel = qobject_cast<QFileDialog*>(modal)) {
            if (typed) {
                panel->reject();
                return;
            }
            typed = true;
            panel->selectFile(name);
            // Queued, so that this timer can answer the question the panel may ask; through the
            // base, where accept is public (the panel's own check still runs).
            QMetaObject::invokeMethod(
                panel, [panel] { static_cast<QDialog*>(panel)->accept(); }, Qt::QueuedConnection);
        }
    }
};

} // namespace

TEST(QtFileDialogs, ASavePanelAddsTheDefaultSuffixBeforeAskingToReplace)
{
    QTemporaryDir folder;
    Platform::FileDialogRequest request;
    request.title = QStringLiteral("Export");
    request.directory = folder.path();
    request.nameFilters = {QStringLiteral("MP3 audio (*.mp3)")};
    request.suggestedName = QStringLiteral("talk (Cleaned)");
    request.defaultSuffix = QStringLiteral("mp3");
    Platform::QtFileDialogs dialogs;

    const auto answer = [&](SavePanelUser& user) {
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] { user.act(); });
        driver.start(20);
        return dialogs.saveFile(request);
    };

    SavePanelUser fresh{QStringLiteral("talk (Cleaned)")};
    EXPECT_EQ(answer(fresh), folder.filePath(QStringLiteral("talk (Cleaned).mp3")));
    EXPECT_FALSE(fresh.askedToReplace);

    // The file the name stands for exists: the panel asks about it, and "No" writes nothing.
    QFile existing(folder.filePath(QStringLiteral("talk (Cleaned).mp3")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    SavePanelUser again{QStringLiteral("talk (Cleaned)")};
    EXPECT_EQ(answer(again), std::nullopt);
    EXPECT_TRUE(again.askedToReplace);
}

// A panel asked for no particular folder starts in the home folder, never in the folder the
// program was started from.
TEST(QtFileDialogs, APanelGivenNoFolderStartsInTheHomeFolder)
{
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    Platform::QtFileDialogs dialogs;
    Platform::FileDialogRequest request;
    request.title = QStringLiteral("Choose");
    request.suggestedName = QStringLiteral("Subscriptions.opml");
    struct Case {
        const char* panel;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"open", [&] { dialogs.openFile(request); }},
        {"open several", [&] { dialogs.openFiles(request); }},
        {"save", [&] { dialogs.saveFile(request); }},
        {"folder", [&] { dialogs.chooseFolder(request); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        QString shown;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                shown = panel->directory().absolutePath();
                panel->reject();
            }
        });
        driver.start(20);
        c.open();
        EXPECT_EQ(shown, QDir::homePath());
    }
}
