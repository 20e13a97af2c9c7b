#include "Wavelore/App/AppWindowRegistry.h"

#include "Platform/Log.h"

namespace Wavelore {

void AppWindowRegistry::registerWindow(const QString& id, Factory factory, KeyFunction key)
{
    m_factories.insert(id, std::move(factory));
    if (key) {
        m_keys.insert(id, std::move(key));
    } else {
        m_keys.remove(id);
    }
}

QVariant AppWindowRegistry::keyOf(const QString& id, const QVariant& value) const
{
    const auto key = m_keys.constFind(id);
    return key == m_keys.constEnd() ? value : (*key)(value);
}

QWidget* AppWindowRegistry::openWidget(const QString& id, const QVariant& key) const
{
    for (const Open& open : m_open) {
        if (open.widget && open.id == id && open.value == key) {
            return open.widget;
        }
    }
    return nullptr;
}

QWidget* AppWindowRegistry::window(const QString& id, const QVariant& value) const
{
    return openWidget(id, keyOf(id, value));
}

void AppWindowRegistry::openWindow(const QString& id, const QVariant& value)
{
    m_open.erase(std::remove_if(m_open.begin(), m_open.end(), [](const Open& open) { return !open.widget; }),
                 m_open.end());
    const auto factory = m_factories.constFind(id);
    if (factory == m_factories.constEnd()) {
        qCWarning(lcWavelore) << "Wavelore open window failed for" << id << ": no such window";
        return;
    }
    const QVariant key = keyOf(id, value);
    if (value.isValid() && !key.isValid()) {
        qCWarning(lcWavelore) << "Wavelore open window failed for" << id << ": nothing to show for" << value;
        return;
    }
    QWidget* widget = openWidget(id, key);
    if (!widget) {
        widget = (*factory)(key);
        if (!widget) {
            return;
        }
        widget->setAttribute(Qt::WA_DeleteOnClose);
        m_open.append({id, key, widget});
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

void AppWindowRegistry::deleteAll()
{
    const QList<Open> open = std::exchange(m_open, {});
    for (const Open& window : open) {
        delete window.widget.data();
    }
}

} // namespace Wavelore
