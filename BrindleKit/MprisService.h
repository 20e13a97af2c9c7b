#pragma once

#include <QDBusConnection>
#include <QString>

namespace Brindle {

// The process's media controls on D-Bus (MPRIS 2 at /org/mpris/MediaPlayer2): desktop media
// keys and applets send commands to every player through the remote command centre and read
// the now-playing record. Without a session bus the players work as before, only without
// the desktop's controls.
namespace MprisService {

inline constexpr auto kObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr auto kBaseServiceName = "org.mpris.MediaPlayer2.wavelore";

// Publishes on the session bus the first time it is called; later calls do nothing.
void ensurePublished();

// Publishes on the given connection instead, replacing an earlier publication. Takes
// kBaseServiceName, or a per-process instance name when another process already has it.
// Returns false when the connection is not usable.
bool publish(const QDBusConnection& connection);

// Withdraws the service; the name taken is released.
void unpublish();

// The bus name taken; empty when not published.
QString serviceName();

} // namespace MprisService

} // namespace Brindle
