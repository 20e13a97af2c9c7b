#pragma once

#include "Wavelore/Views/Settings/SettingsControls.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace Wavelore {

class Preferences;
class OptionPicker;

// The OPML commands the General tab offers; a button without its command is disabled.
struct OPMLCommands {
    std::function<void()> exportOPML;
    std::function<void()> importOPML;
};

// The General tab: syncing, new-episode retention, video resolution, the preferred podcast
// application, OPML, the online default of new feeds, and starting at login. Every control
// writes its setting at once; rows that matter only while their switch is on are hidden while
// it is off, and their settings keep their values.
class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    GeneralSettingsView(Preferences& preferences, OPMLCommands opml, QWidget* parent = nullptr);

    QCheckBox& autoSync() const { return *m_autoSync; }
    OptionPicker& syncInterval() const { return *m_syncInterval; }
    QCheckBox& syncRequiresPower() const { return *m_syncRequiresPower; }
    QCheckBox& notifications() const { return *m_notifications; }
    QCheckBox& autoDelete() const { return *m_autoDelete; }
    OptionPicker& deletePolicy() const { return *m_deletePolicy; }
    OptionPicker& retentionDays() const { return *m_retentionDays; }
    OptionPicker& keepCount() const { return *m_keepCount; }
    OptionPicker& resolution() const { return *m_resolution; }
    OptionPicker& podcastApp() const { return *m_podcastApp; }
    QCheckBox& feedOnline() const { return *m_feedOnline; }
    QCheckBox& launchAtLogin() const { return *m_launchAtLogin; }
    QPushButton& exportButton() const { return *m_export; }
    QPushButton& importButton() const { return *m_import; }
    // The footer of the "New Episodes" section.
    QString newEpisodesFooter() const;
    // Whether the row of that field is shown.
    bool rowShown(QWidget& field) const;
    // Places a section of the window's own below the online default of new feeds.
    void addOnlineSection(QWidget* section);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showStoredValues();

    Preferences& m_preferences;
    QVBoxLayout* m_page = nullptr;
    QWidget* m_startup = nullptr;
    FormSection m_syncing;
    FormSection m_newEpisodes;
    QCheckBox* m_autoSync;
    OptionPicker* m_syncInterval;
    QCheckBox* m_syncRequiresPower;
    QCheckBox* m_notifications;
    QCheckBox* m_autoDelete;
    OptionPicker* m_deletePolicy;
    OptionPicker* m_retentionDays;
    OptionPicker* m_keepCount;
    OptionPicker* m_resolution;
    OptionPicker* m_podcastApp;
    QCheckBox* m_feedOnline;
    QCheckBox* m_launchAtLogin;
    QPushButton* m_export;
    QPushButton* m_import;
};

} // namespace Wavelore
