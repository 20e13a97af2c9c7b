/*
 * Runs a quit through the hooks confirm, closeWindows and quit, in that order; a false from either
 * of the first two ends it there.
 */
#include "Wavelore/App/QuitGuard.h"

#include <QMessageBox>
#include <QPushButton>

namespace Wavelore {

QuitGuard::QuitGuard(Hooks hooks) : m_hooks(std::move(hooks)) {}

bool QuitGuard::requestQuit()
{
    // The flag stays set after a successful tray quit, so a later request skips the question.
    if (!m_quittingFromTray && !m_hooks.confirm()) {
        return false;
    }
    return finishQuit();
}

bool QuitGuard::quitFromTray()
{
    // Set before the windows close, so isQuittingFromTray is already true while closeWindows runs.
    m_quittingFromTray = true;
    return finishQuit();
}

void QuitGuard::quitWithoutAsking()
{
    // The session or a signal does not wait for a window's question.
    m_hooks.quit();
}

bool QuitGuard::finishQuit()
{
    // An empty closeWindows counts as success; quit has no such check and must be set.
    if (m_hooks.closeWindows && !m_hooks.closeWindows()) {
        // The quit did not happen, so a later quit from the keyboard must ask again.
        m_quittingFromTray = false;
        return false;
    }
    m_hooks.quit();
    return true;
}

std::function<bool()> QuitGuard::askedWhileServerRuns(std::function<bool()> serverIsRunning,
                                                      std::function<bool()> confirm)
{
    // The server is checked at each quit, not when this closure is built.
    return [serverIsRunning = std::move(serverIsRunning), confirm = std::move(confirm)] {
        return !serverIsRunning() || confirm();
    };
}

std::function<bool()> QuitGuard::messageBoxConfirmer()
{
    return [] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Wavelore"), QObject::tr("Quit Wavelore?"));
        box.setInformativeText(QObject::tr("The local podcast server will stop and feeds will no longer be accessible "
                                           "until Wavelore is relaunched."));
        QPushButton* quit = box.addButton(QObject::tr("Quit"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(quit);
        box.exec();
        // Escape or closing the box counts as Cancel and gives false.
        return box.clickedButton() == quit;
    };
}

} // namespace Wavelore
