#include "Platform/Widgets/QtFileDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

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

// Qt's own panel opens wide enough for what its Size, Type and Date columns show ("97.66 KiB",
// "MPEG-4 video", the date and time), beside the file names and within its screen: no column is
// cut short or pushed out of sight.
TEST(QtFileDialogs, EveryPanelOpensWideEnoughForItsSizeTypeAndDateColumns)
{
    QTemporaryDir folder;
    const struct {
        const char* name;
        qsizetype bytes;
    } files[] = {
        {"Episode 101 – Turning green wood on a pole lathe in the rain.mp3", 100'000},
        {"Episode 102 – Sharpening, honing and stropping the long gouge.mp4", 1'100'000},
        {"Workshop recording of the Sunday morning session.mov", 98'000},
        {"Subscriptions exported from the old podcast player.opml", 999},
    };
    for (const auto& file : files) {
        QFile made(folder.filePath(QString::fromUtf8(file.name)));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.resize(file.bytes);
    }
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Recordings of the autumn courses")));

    Platform::QtFileDialogs dialogs;
    Platform::FileDialogRequest request;
    request.title = QStringLiteral("Choose");
    request.directory = folder.path();
    request.suggestedName = QStringLiteral("Subscriptions.opml");
    struct Case {
        const char* panel;
        int rows; // what the panel lists of the folder
        std::function<void()> open;
    };
    const Case cases[] = {
        {"open", 5, [&] { dialogs.openFile(request); }},
        {"open several", 5, [&] { dialogs.openFiles(request); }},
        {"save", 5, [&] { dialogs.saveFile(request); }},
        {"folder", 1, [&] { dialogs.chooseFolder(request); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel);
        QStringList cutShort;
        bool measured = false;
        int ticks = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* list = panel ? panel->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
            if (!list) {
                return;
            }
            // Measured once the folder is listed (the panel reads it in the background).
            const bool listed = list->model()->rowCount(list->rootIndex()) >= c.rows;
            if (!listed && ++ticks < 1000) {
                return;
            }
            measured = listed;
            const QHeaderView& header = *list->header();
            const QFontMetrics metrics(list->font());
            const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
            for (int column = 1; column < header.count(); ++column) {
                const QString title = list->model()->headerData(column, Qt::Horizontal).toString();
                if (header.sectionViewportPosition(column) + header.sectionSize(column) > list->viewport()->width()) {
                    cutShort.append(title + QStringLiteral(" out of sight"));
                }
                for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
                    const QString text = list->model()->index(row, column, list->rootIndex()).data().toString();
                    if (metrics.horizontalAdvance(text) + margins > header.sectionSize(column)) {
                        cutShort.append(title + QStringLiteral(": ") + text);
                    }
                }
            }
            if (panel->width() > panel->screen()->availableGeometry().width()) {
                cutShort.append(QStringLiteral("the panel is wider than the screen"));
            }
            panel->reject();
        });
        driver.start(20);
        c.open();
        EXPECT_TRUE(measured) << "the panel never listed the folder";
        EXPECT_TRUE(cutShort.isEmpty()) << cutShort.join(QStringLiteral("; ")).toStdString();
    }
}
