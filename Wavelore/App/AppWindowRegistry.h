#pragma once

#include "Platform/Ports/WindowRegistry.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace Wavelore {

// Opens the program's windows by identifier and value: a window already open with the same
// identifier and value is raised; otherwise the identifier's factory makes a new one.
class AppWindowRegistry final : public Platform::WindowRegistry {
public:
    using Factory = std::function<QWidget*(const QVariant& value)>;

    void registerWindow(const QString& id, Factory factory);
    void openWindow(const QString& id, const QVariant& value = {}) override;
    bool closeWindow(const QString& id) override;
    // The open window of that identifier and value, if any.
    QWidget* window(const QString& id, const QVariant& value = {}) const;

private:
    struct Open {
        QString id;
        QVariant value;
        QPointer<QWidget> widget;
    };

    QHash<QString, Factory> m_factories;
    QList<Open> m_open;
};

} // namespace Wavelore
