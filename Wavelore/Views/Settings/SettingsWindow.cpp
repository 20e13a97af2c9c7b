/*
 * Builds the settings window as a tab widget whose tabs come from one table of page, title and
 * symbol name. The constructor gives each page the services it works with, then adds the pages in
 * the table's order, which is the order of the tabs. The pages have Qt parents inside the window,
 * so the plain pointers kept here need no deleting.
 */
#include "Wavelore/Views/Settings/SettingsWindow.h"

#include "Platform/Secrets.h"
#include "Platform/Symbols.h"
#include "Wavelore/Controller/AppController.h"
#include "Wavelore/Views/Settings/OnlineHostingSection.h"
#include "Wavelore/Views/Settings/ProcessingSettingsView.h"
#include "Wavelore/Views/Settings/SupportSettingsView.h"
#include "Wavelore/Views/Storage/StorageDashboardView.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace Wavelore {

// The initialisers follow the header's member order: m_tabs has to come first there, because each
// page takes it as its parent.
SettingsWindow::SettingsWindow(AppController& controller, Platform::Secrets& secrets, SettingsWindowServices services,
                               QWidget* parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
    , m_general(new GeneralSettingsView(controller.services().preferences, services.opml, m_tabs))
    , m_storage(new StorageDashboardView(controller, services.processor, services.confirm, m_tabs))
    , m_processing(new ProcessingSettingsView(controller.services().preferences, controller.services().settings,
                                                services.processor, m_tabs))
    , m_shortcuts(new ShortcutsSettingsView(services.shortcutActions, m_tabs))
    , m_support(new SupportSettingsView(controller.services().windows, controller.services().urlOpener, m_tabs))
{
    // onlineHosting() later searches the general page for this section, so it has to end up among
    // that page's descendants.
    m_general->addOnlineSection(new OnlineHostingSection(controller.services().hosting, controller.services().settings,
                                                         secrets));
    setWindowTitle(tr("Settings"));
    setMinimumSize(500, 600);
    resize(620, 720);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    const QList<std::tuple<QWidget*, QString, QString>> tabs{
        {m_general, tr("General"), QStringLiteral("gearshape")},
        {m_storage, tr("Storage"), QStringLiteral("internaldrive")},
        {m_processing, tr("Processing"), QStringLiteral("wand.and.stars")},
        {m_shortcuts, tr("Shortcuts"), QStringLiteral("keyboard")},
        {m_support, tr("Support"), QStringLiteral("envelope")},
    };
    for (const auto& [page, title, symbol] : tabs) {
        const int index = m_tabs->addTab(page, Platform::symbolIcon(symbol), title);
        // The symbol's name stays with its tab as data, so it can be read back from the tab bar.
        m_tabs->tabBar()->setTabData(index, symbol);
    }
}

OnlineHostingSection& SettingsWindow::onlineHosting() const
{
    // The search covers nested children too. The result is dereferenced unchecked, which relies on
    // the constructor having added the section.
    return *m_general->findChild<OnlineHostingSection*>();
}

QWidget* makeSettingsWindow(AppController& controller, Platform::Secrets& secrets, SettingsWindowServices services)
{
    auto* window = new SettingsWindow(controller, secrets, std::move(services));
    // The window has no parent that would delete it, so closing it does; a caller's pointer is
    // dead after that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
}

} // namespace Wavelore
