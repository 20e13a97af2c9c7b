#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

class QAction;
class QObject;

namespace Platform {

// Views name their icons by symbol ("play.fill", "waveform"); this table turns a symbol into
// the freedesktop icon name of the current theme. Views keep the symbol name itself so that
// tests can check which symbol is shown.
QString freedesktopIconName(const QString& symbol);

// Every symbol the table knows.
QStringList knownSymbols();

// The theme icon for a symbol, or the picture the program ships for a name the desktop's
// themes lack; a null icon for a symbol the table does not know.
QIcon symbolIcon(const QString& symbol);

// The name of the property that keeps a control's symbol, so tests can check which is shown.
inline constexpr char kSymbolProperty[] = "symbol";

// An action with a text and a symbol's icon; the symbol is kept under kSymbolProperty.
QAction* symbolAction(const QString& text, const QString& symbol, QObject* parent);

// Where the desktop names no icon theme (or only the bare "hicolor"), or a theme lacks a
// symbol, the Adwaita theme stands in, so symbol buttons show icons rather than their words.
// The application calls this once at start.
void useFallbackIconTheme();

} // namespace Platform
