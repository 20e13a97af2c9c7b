#pragma once

#include "Platform/Ports/WindowRegistry.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QWidget>

#include <functional>

namespace Wavelore {

// Opens the program's windows by identifier and value: a window already open with the same
// identifier and value is raised; otherwise the identifier's factory makes a new one.
class AppWindowRegistry final : public Platform::WindowRegistry {
public:
    using Factory = std::function<QWidget*(const QVariant& value)>;
    // Turns what a caller hands in (an episode's id, say) into the value that tells windows
    // apart (the request the window is made for); an invalid result opens nothing.
    using KeyFunction = std::function<QVariant(const QVariant& value)>;

    // Which keys close a window: every window closes with Esc and Ctrl+W alike, except those
    // whose closing means more (the main window, the first run's onboarding).
    enum class CloseKeys { standard, windowsOwn };

    void registerWindow(const QString& id, Factory factory, KeyFunction key = {},
                        CloseKeys closeKeys = CloseKeys::standard);
    bool hasWindow(const QString& id) const { return m_factories.contains(id); }
    // What Ctrl+Q does in every window opened from now on (asks, then quits), unless the
    // window takes the key for itself.
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }
    bool hasQuit() const { return bool(m_quit); }
    void openWindow(const QString& id, const QVariant& value = {}) override;
    bool closeWindow(const QString& id) override;
    // The open window of that identifier and value, if any.
    QWidget* window(const QString& id, const QVariant& value = {}) const;
    // Deletes every window it opened, at once: the program's end, since the windows hold the
    // controller and its services.
    void deleteAll();

    // Where a new window of that size goes on a screen's available area: centred, shrunk to fit
    // (not below its minimum), with room above for the window manager's title bar, so that it
    // is wholly visible.
    static QRect placedWithin(QSize size, QSize minimum, const QRect& available);

private:
    // New windows open on the screen that holds the pointer, else the one of the active window.
    static void placeOnScreen(QWidget& widget);
    QVariant keyOf(const QString& id, const QVariant& value) const;
    QWidget* openWidget(const QString& id, const QVariant& key) const;

    struct Open {
        QString id;
        QVariant value;
        QPointer<QWidget> widget;
    };

    QHash<QString, Factory> m_factories;
    QHash<QString, KeyFunction> m_keys;
    QSet<QString> m_ownCloseKeys;
    std::function<void()> m_quit;
    QList<Open> m_open;
};

} // namespace Wavelore
