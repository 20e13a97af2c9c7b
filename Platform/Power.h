#pragma once

#include <QString>

namespace Platform {

// The kernel's list of power supplies.
inline const QString kPowerSupplyRoot = QStringLiteral("/sys/class/power_supply");

// Whether the machine runs on mains power, read from the power supplies under root:
// - no supply listed (or none that powers the system, such as a wireless mouse's battery):
//   true, as on a desktop machine;
// - an adapter (any type other than Battery and UPS) that is online: true;
// - a battery or UPS that is charging, full or held at its charge limit: true;
// - otherwise (batteries discharging, adapters offline, states unreadable): false.
// Callable from any thread.
bool isOnACPower(const QString& powerSupplyRoot = kPowerSupplyRoot);

} // namespace Platform
