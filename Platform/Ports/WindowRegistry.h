#pragma once

#include <QString>
#include <QVariant>

namespace Platform {

// Opens the program's windows by their identifier ("main", "onboarding", "downloads", …), so
// the controller can ask for a window without knowing any widget. A window that is open
// already is raised instead of opened twice.
class WindowRegistry {
public:
    virtual ~WindowRegistry() = default;
    // Opens or raises the window; value is what that window shows (an episode's id, …), null
    // for windows that show one thing only.
    virtual void openWindow(const QString& id, const QVariant& value = {}) = 0;
    // Closes the first open window with the identifier; false when none is open.
    virtual bool closeWindow(const QString& id) = 0;
};

} // namespace Platform
