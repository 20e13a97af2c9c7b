#pragma once

#include "Wavelore/Views/Settings/GeneralSettingsView.h"
#include "Wavelore/Views/Settings/ShortcutsSettingsView.h"
#include "Wavelore/Views/Shared/Confirmation.h"

#include <QWidget>

class QTabWidget;

namespace Platform {
class Secrets;
} // namespace Platform

namespace Wavelore {

class AppController;
class EpisodeProcessor;
class OnlineHostingSection;
class ProcessingSettingsView;
class StorageDashboardView;
class SupportSettingsView;

// What the settings window takes from the rest of the program besides the controller.
struct SettingsWindowServices {
    // The pipeline's state (usage figures, kept originals); without it those parts stay empty.
    EpisodeProcessor* processor = nullptr;
    OPMLCommands opml;
    // The program's actions whose shortcuts the Shortcuts tab lists.
    ShortcutsSettingsView::ActionSource shortcutActions;
    ConfirmPrompt confirm = messageBoxPrompt();
};

// The settings window: General, Storage, Processing, Shortcuts and Support.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    // `secrets` keeps the hosting token: the desktop keyring in the running program.
    SettingsWindow(AppController& controller, Platform::Secrets& secrets, SettingsWindowServices services,
                   QWidget* parent = nullptr);

    QTabWidget& tabs() const { return *m_tabs; }
    GeneralSettingsView& general() const { return *m_general; }
    StorageDashboardView& storage() const { return *m_storage; }
    ProcessingSettingsView& processing() const { return *m_processing; }
    ShortcutsSettingsView& shortcuts() const { return *m_shortcuts; }
    SupportSettingsView& support() const { return *m_support; }
    OnlineHostingSection& onlineHosting() const;

private:
    QTabWidget* m_tabs;
    GeneralSettingsView* m_general;
    StorageDashboardView* m_storage;
    ProcessingSettingsView* m_processing;
    ShortcutsSettingsView* m_shortcuts;
    SupportSettingsView* m_support;
};

// What the window registry's "settings" id opens.
QWidget* makeSettingsWindow(AppController& controller, Platform::Secrets& secrets, SettingsWindowServices services);

} // namespace Wavelore
