#pragma once

#include <QIcon>
#include <QString>

namespace Platform {

// Views name their icons by symbol ("play.fill", "waveform"); this table turns a symbol into
// the freedesktop icon name of the current theme. Views keep the symbol name itself so that
// tests can check which symbol is shown.
QString freedesktopIconName(const QString& symbol);

// The theme icon for a symbol; a null icon for a symbol the table does not know.
QIcon symbolIcon(const QString& symbol);

} // namespace Platform
