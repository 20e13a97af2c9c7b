#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

namespace Wavelore {

// The program's own menu commands.
enum class AppCommand {
    checkForUpdates,
    newFeed,
    pasteAndImport,
    importMediaFiles,
    playOrPause,
    editMetadata,
    processAgain,
    selectAllEpisodes,
    deselectAllEpisodes,
    deleteEpisodes,
    showDownloads,
    pauseOrResumeDownloads,
    syncChannels,
};

// The menu a command sits in.
enum class AppMenu { help, file, edit, view };

// What the menu shows for one command at a moment: title, symbol, shortcut and enabled state.
struct AppCommandState {
    AppCommand command;
    AppMenu menu;
    QString title;
    QString symbol;
    QKeySequence shortcut;
    bool enabled = true;
    // A separator stands before the command in its menu.
    bool separatorBefore = false;
};

// What the commands' states depend on: whether the keyboard focus is in a feed's episode list
// and how many episodes are selected (in any feed).
struct AppCommandInputs {
    bool hasFocusedFeed = false;
    qsizetype selectedCount = 0;
};

// The commands, in menu order, with their states for the inputs. No widget is involved, so
// the rules are tested without a display.
QList<AppCommandState> appCommandStates(const AppCommandInputs& inputs);

// "Delete Episode" for exactly one selected episode, "Delete Episodes" otherwise.
QString deleteEpisodesTitle(qsizetype selectedCount);

} // namespace Wavelore
