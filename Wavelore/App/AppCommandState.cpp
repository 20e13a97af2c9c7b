/*
 * Turns a snapshot of focus and selection into the rows of the program's menus. The caller passes
 * the inputs, and a fresh list comes back with titles already translated and shortcuts settled.
 * Nothing is kept between calls, so a change of focus or selection shows only once the list is
 * built again.
 */
#include "Wavelore/App/AppCommandState.h"

#include "Platform/Widgets/DesktopConventions.h"

#include <QCoreApplication>

namespace Wavelore {

namespace {
QString tr(const char* text)
{
    // The context string is part of the lookup key: if it differs from the one in the translation
    // catalogue, the English source text comes back.
    return QCoreApplication::translate("AppCommands", text);
}

// The desktop's first key for a standard command, so the menu shows the keys the person knows.
QKeySequence standardKey(QKeySequence::StandardKey key, const QKeySequence& linuxKeys)
{
    // An empty list gives an empty sequence here, so the command just has no shortcut.
    return Platform::standardKeys(key, linuxKeys).value(0);
}
} // namespace

QString deleteEpisodesTitle(qsizetype selectedCount)
{
    // Zero takes the plural, so the disabled command reads "Delete Episodes".
    return tr("Delete %1").arg(selectedCount == 1 ? tr("Episode") : tr("Episodes"));
}

// Rows are filled by position, so they depend on the field order of AppCommandState; the two
// trailing flags would swap silently. A row that stops before them is enabled, with no separator.
QList<AppCommandState> appCommandStates(const AppCommandInputs& inputs)
{
    // The count may come from another feed, so each Edit command also needs this: 3 selected
    // without focus leaves them all disabled.
    const bool feed = inputs.hasFocusedFeed;
    // With focus and 3 selected, Process Again, Deselect and Delete are enabled, but Play and Edit
    // Metadata need exactly 1.
    const qsizetype n = inputs.selectedCount;
    // Select All Episodes holds the window's one Ctrl+A; text fields keep their own select-all
    // because they take the key before any window shortcut.
    return {
        {AppCommand::checkForUpdates, AppMenu::help, tr("Check for Updates…"), QStringLiteral("arrow.down.circle"), {}},
        {AppCommand::newFeed, AppMenu::file, tr("New Feed"), QStringLiteral("plus"),
         standardKey(QKeySequence::New, QKeySequence(Qt::CTRL | Qt::Key_N))},
        {AppCommand::pasteAndImport, AppMenu::file, tr("Paste YouTube URL"), QStringLiteral("doc.on.clipboard"),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V)},
        {AppCommand::importMediaFiles, AppMenu::file, tr("Import Media Files…"),
         QStringLiteral("square.and.arrow.down"), QKeySequence(Qt::CTRL | Qt::Key_I)},
        {AppCommand::playOrPause, AppMenu::edit, tr("Play or Pause"), QStringLiteral("playpause"),
         QKeySequence(Qt::Key_Space), feed && n == 1},
        {AppCommand::editMetadata, AppMenu::edit, tr("Edit Metadata…"), QStringLiteral("pencil"),
         QKeySequence(Qt::Key_Return), feed && n == 1},
        {AppCommand::processAgain,
         AppMenu::edit,
         tr("Process Again"),
         QStringLiteral("arrow.clockwise"),
         {},
         feed && n > 0},
        {AppCommand::selectAllEpisodes, AppMenu::edit, tr("Select All Episodes"), QStringLiteral("checklist"),
         standardKey(QKeySequence::SelectAll, QKeySequence(Qt::CTRL | Qt::Key_A)), feed, true},
        {AppCommand::deselectAllEpisodes, AppMenu::edit, tr("Deselect All Episodes"),
         QStringLiteral("checklist.unchecked"),
         standardKey(QKeySequence::Deselect, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)), feed && n > 0},
        {AppCommand::deleteEpisodes, AppMenu::edit, deleteEpisodesTitle(n), QStringLiteral("trash"),
         QKeySequence(Qt::CTRL | Qt::Key_Delete), feed && n > 0, true},
        {AppCommand::showDownloads, AppMenu::view, tr("Show Downloads & Processing"), QStringLiteral("arrow.down"),
         QKeySequence(Qt::CTRL | Qt::Key_D)},
        {AppCommand::pauseOrResumeDownloads, AppMenu::view, tr("Pause or Resume Downloads"), QStringLiteral("pause"),
         QKeySequence(Qt::CTRL | Qt::Key_P)},
        {AppCommand::syncChannels, AppMenu::view, tr("Sync Channels Now"),
         QStringLiteral("arrow.triangle.2.circlepath"), QKeySequence(Qt::CTRL | Qt::Key_R)},
    };
}

} // namespace Wavelore
