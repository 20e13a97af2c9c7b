/*
 * Keeps one map entry per command, which the setters fill and send() looks up to decide whether
 * and which handlers run.
 */
#include "BrindleKit/RemoteCommandCenter.h"

namespace Brindle {

RemoteCommandCenter& RemoteCommandCenter::shared()
{
    static RemoteCommandCenter center;
    return center;
}

void RemoteCommandCenter::setEnabled(RemoteCommand command, bool enabled)
{
    // operator[] creates a missing entry, disabled by default, so enabling, adding targets and
    // setting intervals can come in any order.
    m_commands[command].enabled = enabled;
}

bool RemoteCommandCenter::isEnabled(RemoteCommand command) const
{
    const auto found = m_commands.find(command);
    return found != m_commands.end() && found->second.enabled;
}

void RemoteCommandCenter::addTarget(RemoteCommand command, Handler handler)
{
    // Handlers run in the order they were added, and one added twice runs twice.
    m_commands[command].targets.push_back(std::move(handler));
}

void RemoteCommandCenter::setPreferredIntervals(RemoteCommand command, QList<double> intervals)
{
    m_commands[command].intervals = std::move(intervals);
}

QList<double> RemoteCommandCenter::preferredIntervals(RemoteCommand command) const
{
    const auto found = m_commands.find(command);
    return found == m_commands.end() ? QList<double>() : found->second.intervals;
}

RemoteCommandStatus RemoteCommandCenter::send(const RemoteCommandEvent& event)
{
    const auto found = m_commands.find(event.command);
    if (found == m_commands.end() || !found->second.enabled || found->second.targets.empty()) {
        return RemoteCommandStatus::CommandFailed;
    }
    // Copy: a handler may add targets (a player constructed from within a command).
    const auto targets = found->second.targets;
    RemoteCommandStatus status = RemoteCommandStatus::Success;
    // A failure does not stop the loop: with answers Success, CommandFailed, Success all three
    // handlers run and the result is CommandFailed.
    for (const auto& handler : targets) {
        if (handler(event) != RemoteCommandStatus::Success) {
            status = RemoteCommandStatus::CommandFailed;
        }
    }
    return status;
}

} // namespace Brindle
