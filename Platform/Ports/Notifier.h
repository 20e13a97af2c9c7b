#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace Platform {

// One desktop notification. `key` names what it is about (an episode's id text): posting
// again with the same key replaces the earlier notification, and a click reports the key.
struct NotificationRequest {
    QString key;
    QString title;
    QString body;
    // A picture file shown with the notification; it must stay where it is, since the
    // notification server reads it later, on its own schedule.
    std::optional<QString> imagePath;
};

// Posts desktop notifications and reports clicks on them. Main thread only.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Returns at once; a server that is missing or fails is logged, never reported.
    virtual void post(const NotificationRequest& request) = 0;

    // Called with the request's key when the user clicks a notification.
    using ActivationHandler = std::function<void(const QString& key)>;
    void setActivationHandler(ActivationHandler handler) { m_onActivated = std::move(handler); }

protected:
    void activated(const QString& key) const
    {
        if (m_onActivated) {
            m_onActivated(key);
        }
    }

private:
    ActivationHandler m_onActivated;
};

} // namespace Platform
