// Players publish the desktop media controls on the session bus. No test may reach the
// developer's own bus, so the whole program points the session bus at an address where no
// bus listens; tests that need a bus start a private one.
#include <QByteArray>
#include <QtGlobal>

namespace {
const bool sessionBusDisabled = [] {
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArrayLiteral("unix:path=/nonexistent/wavelore-tests-have-no-session-bus"));
    return true;
}();
} // namespace
