/*
 * Builds the main window's menu bar from a table of command states and keeps its entries in step
 * with the keyboard focus and the controller's selection. The constructor makes one action per
 * command, and refresh() later rewrites the text and enabled state of those same actions. A chosen
 * action goes through trigger(), which calls the controller, the focused list or a hook. Settings
 * and Quit stand outside the table and call their hooks directly. No feed or list is remembered
 * between calls: both are derived from the focus widget each time.
 */
#include "Wavelore/App/AppMenus.h"

#include "Platform/Symbols.h"
#include "Platform/Widgets/DesktopConventions.h"
#include "Wavelore/Acquisition/DownloadCoordinator.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Models/ModelContext.h"
#include "Wavelore/Models/PodcastFeed.h"
#include "Wavelore/Views/EpisodeList/EpisodeListModel.h"
#include "Wavelore/Views/EpisodeList/EpisodeListView.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

namespace Wavelore {

// The window is this object's QObject parent, so the object and its connections end with the
// window. The controller is held by reference and must outlive both.
AppMenus::AppMenus(AppController& controller, QMainWindow& window, AppMenuHooks hooks)
    : QObject(&window), m_controller(controller), m_window(&window), m_hooks(std::move(hooks))
{
    QMenuBar* bar = window.menuBar();
    QHash<AppMenu, QMenu*> menus{
        {AppMenu::file, bar->addMenu(tr("&File"))},
        {AppMenu::edit, bar->addMenu(tr("&Edit"))},
        {AppMenu::view, bar->addMenu(tr("&View"))},
        {AppMenu::help, bar->addMenu(tr("&Help"))},
    };
    // Empty inputs serve here because only the menu, separator, icon and shortcut are taken, and
    // these stay as set now. The texts start empty and are filled in by refresh(), the place for
    // whatever varies with focus or selection.
    for (const AppCommandState& state : appCommandStates({})) {
        QMenu* menu = menus.value(state.menu);
        if (state.separatorBefore) {
            menu->addSeparator();
        }
        QAction* action = menu->addAction(Platform::symbolIcon(state.symbol), QString());
        action->setShortcut(state.shortcut);
        // Shortcuts belong to this window only, so another window's keys stay its own.
        action->setShortcutContext(Qt::WindowShortcut);
        // The command is captured by value, since the state it comes from is gone after the loop.
        connect(action, &QAction::triggered, this, [this, command = state.command] { trigger(command); });
        m_actions.insert(state.command, action);
    }
    QMenu* file = menus.value(AppMenu::file);
    // Settings window: the one way the user reaches the program's settings.
    file->addSeparator();
    m_settings = file->addAction(Platform::symbolIcon(QStringLiteral("gearshape")), tr("Settings…"));
    m_settings->setShortcuts(Platform::standardKeys(QKeySequence::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    m_settings->setShortcutContext(Qt::WindowShortcut);
    // On a platform that moves items into an application menu, the role decides the place, not a
    // guess from the text.
    m_settings->setMenuRole(QAction::PreferencesRole);
    connect(m_settings, &QAction::triggered, this, [this] {
        if (m_hooks.showSettings) {
            m_hooks.showSettings();
        }
    });
    file->addSeparator();
    m_quit = file->addAction(tr("Quit"));
    m_quit->setShortcuts(Platform::quitKeys());
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, [this] {
        if (m_hooks.quit) {
            m_hooks.quit();
        }
    });

    connect(qApp, &QApplication::focusChanged, this, &AppMenus::refresh);
    connect(&controller, &AppController::selectedEpisodeIDsChanged, this, &AppMenus::refresh);
    // A focused list may change its feed without either signal above, so each menu is brought up
    // to date just before it shows.
    for (QMenu* menu : std::as_const(menus)) {
        connect(menu, &QMenu::aboutToShow, this, &AppMenus::refresh);
    }
    // Comes last because it needs every action made above, and it gives them their first texts.
    refresh();
}

EpisodeListView* AppMenus::focusedEpisodeList() const
{
    // The application's focus widget is in the window the keyboard is in, so a list of this
    // window counts only while this window has the keyboard.
    QWidget* focus = QApplication::focusWidget();
    if (!m_window || !focus || focus->window() != m_window) {
        return nullptr;
    }
    // The focus may sit in a widget inside the list, so the search climbs through the parents and
    // stops at the window.
    for (QWidget* widget = focus; widget && widget != m_window; widget = widget->parentWidget()) {
        if (auto* list = qobject_cast<EpisodeListView*>(widget)) {
            return list;
        }
    }
    return nullptr;
}

// Gives null when no list of this window has the focus or when that list shows no feed.
PodcastFeed* AppMenus::focusedFeed() const
{
    const EpisodeListView* list = focusedEpisodeList();
    if (!list || !list->model().feedID()) {
        return nullptr;
    }
    return m_controller.context().object<PodcastFeed>(*list->model().feedID());
}

void AppMenus::refresh()
{
    // With three episodes selected the inputs are {true, 3} while a feed's list has the focus and
    // {false, 3} once it moves elsewhere: the selection lives in the controller, not in the list.
    const AppCommandInputs inputs{focusedFeed() != nullptr, m_controller.selectedEpisodeIDs().size()};
    for (const AppCommandState& state : appCommandStates(inputs)) {
        // Each command returned here has to be one the constructor made an action for, so the
        // table must name the same commands whatever the inputs.
        QAction* action = m_actions.value(state.command);
        action->setText(Platform::literalMenuText(state.title));
        action->setEnabled(state.enabled);
    }
}

void AppMenus::trigger(AppCommand command)
{
    const auto call = [](const std::function<void()>& hook) {
        if (hook) {
            hook();
        }
    };
    // Read before the command runs, since a command may move the focus. It can be null, and the
    // commands below pass it on as it is.
    PodcastFeed* feed = focusedFeed();
    switch (command) {
    case AppCommand::checkForUpdates:
        call(m_hooks.checkForUpdates);
        break;
    case AppCommand::newFeed:
        m_controller.setShowingNewFeed(true);
        break;
    case AppCommand::pasteAndImport:
        m_controller.pasteAndImport({});
        break;
    case AppCommand::importMediaFiles:
        m_controller.setShowingFileImporter(true);
        break;
    case AppCommand::playOrPause:
        call(m_hooks.togglePlayPause);
        break;
    case AppCommand::editMetadata:
        m_controller.editSelectedEpisode(feed);
        break;
    case AppCommand::processAgain:
        m_controller.processSelectedEpisodes(feed);
        break;
    case AppCommand::selectAllEpisodes:
        m_controller.selectAllEpisodes(feed);
        break;
    case AppCommand::deselectAllEpisodes:
        m_controller.setSelectedEpisodeIDs({});
        break;
    case AppCommand::deleteEpisodes:
        // Through the list, which asks first and deletes only its own feed's episodes by id.
        if (EpisodeListView* list = focusedEpisodeList()) {
            list->deleteSelection();
        }
        break;
    case AppCommand::showDownloads:
        call(m_hooks.showDownloads);
        break;
    case AppCommand::pauseOrResumeDownloads: {
        DownloadCoordinator& downloads = m_controller.downloads();
        downloads.setDownloadsPaused(!downloads.areDownloadsPaused());
        break;
    }
    case AppCommand::syncChannels:
        call(m_hooks.syncAll);
        break;
    }
    // Covers changes the command made without a focus or selection signal.
    refresh();
}

} // namespace Wavelore
