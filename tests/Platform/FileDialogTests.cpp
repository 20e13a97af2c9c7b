#include "Platform/Widgets/QtFileDialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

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
