#pragma once

#include <QString>

namespace Platform {

// Starting the program when the user logs in, through an XDG autostart entry
// (<config home>/autostart/<desktop id>.desktop) that desktop sessions read at login.
class LoginItem {
public:
    // The entry for this program: "wavelore.desktop" under the current config home, starting
    // the running executable.
    static LoginItem forThisApplication();

    LoginItem(QString autostartFolder, QString desktopId, QString executablePath);

    QString entryPath() const;

    // Whether the entry exists and the session will start it (the user can switch an entry off
    // in the session's settings, which marks it hidden or not enabled).
    bool isEnabled() const;

    // Writes (atomically) or removes the entry; removing an absent entry succeeds.
    // Throws Platform::Error with a user-facing text when the file cannot be written or removed.
    void setEnabled(bool enabled) const;

    // The entry's text: a valid desktop entry whose Exec line quotes the executable.
    QByteArray entryContents() const;

private:
    QString m_autostartFolder;
    QString m_desktopId;
    QString m_executablePath;
};

} // namespace Platform
