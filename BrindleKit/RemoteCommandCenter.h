#pragma once

#include <QList>
#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace Brindle {

enum class RemoteCommand {
    Play,
    Pause,
    TogglePlayPause,
    SkipBackward,
    SkipForward,
    PreviousTrack,
    NextTrack,
    ChangePlaybackPosition,
};

enum class RemoteCommandStatus { Success = 0, CommandFailed = 200 };

// One command as the system delivers it; a change of position carries the target time.
struct RemoteCommandEvent {
    RemoteCommand command = RemoteCommand::Play;
    std::optional<double> positionTime; // seconds; only for ChangePlaybackPosition
};

// The process-wide set of remote commands (media keys, the desktop's media controls). Players
// add targets; the MPRIS service delivers commands to them through send().
class RemoteCommandCenter : public QObject {
    Q_OBJECT
public:
    static RemoteCommandCenter& shared();

    using Handler = std::function<RemoteCommandStatus(const RemoteCommandEvent&)>;

    void setEnabled(RemoteCommand command, bool enabled);
    bool isEnabled(RemoteCommand command) const;
    void addTarget(RemoteCommand command, Handler handler);
    void setPreferredIntervals(RemoteCommand command, QList<double> intervals);
    QList<double> preferredIntervals(RemoteCommand command) const;

    // Runs every target of the command. Fails when the command is disabled, has no target,
    // or any target answers that it failed.
    RemoteCommandStatus send(const RemoteCommandEvent& event);

private:
    RemoteCommandCenter() = default;

    struct Entry {
        bool enabled = false;
        std::vector<Handler> targets;
        QList<double> intervals;
    };
    std::map<RemoteCommand, Entry> m_commands;
};

} // namespace Brindle
