#include "Wavelore/App/AppWindowRegistry.h"

#include "Platform/Log.h"

namespace Wavelore {

void AppWindowRegistry::registerWindow(const QString& id, Factory factory) { m_factories.insert(id, std::move(factory)); }

QWidget* AppWindowRegistry::window(const QString& id, const QVariant& value) const
{
    for (const Open& open : m_open) {
        if (open.widget && open.id == id && open.value == value) {
            return open.widget;
        }
    }
    return nullptr;
}

void AppWindowRegistry::openWindow(const QString& id, const QVariant& value)
{
    m_open.erase(std::remove_if(m_open.begin(), m_open.end(), [](const Open& open) { return !open.widget; }),
                 m_open.end());
    QWidget* widget = window(id, value);
    if (!widget) {
        const auto factory = m_factories.constFind(id);
        if (factory == m_factories.constEnd()) {
            qCWarning(lcWavelore) << "Wavelore open window failed for" << id << ": no such window";
            return;
        }
        widget = (*factory)(value);
        if (!widget) {
            return;
        }
        widget->setAttribute(Qt::WA_DeleteOnClose);
        m_open.append({id, value, widget});
    }
    widget->show();
    widget->setWindowState((widget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    widget->raise();
    widget->activateWindow();
}

bool AppWindowRegistry::closeWindow(const QString& id)
{
    for (const Open& open : m_open) {
        if (open.widget && open.id == id) {
            open.widget->close();
            return true;
        }
    }
    return false;
}

} // namespace Wavelore
