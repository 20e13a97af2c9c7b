/*
 * Checks how the power state is derived from a power_supply folder, using small trees written to a
 * temporary folder instead of the machine's own. Each case combines a few supplies, has them
 * written out as attribute files and compares the answer for that tree with the expected one.
 */
#include "Platform/Power.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Platform;

namespace {

struct Supply {
    const char* name;
    std::vector<std::pair<const char*, const char*>> attributes; // file name, contents
};

// A power_supply folder as the kernel lays it out: one folder per supply, one file per attribute.
QString makeSupplyTree(const QTemporaryDir& dir, const char* caseName, const std::vector<Supply>& supplies)
{
    const QString root = dir.filePath(QString::fromUtf8(caseName));
    // Needed for the case without supplies, where no file is written and the folder would
    // otherwise not exist.
    QDir().mkpath(root);
    for (const Supply& supply : supplies) {
        for (const auto& [file, contents] : supply.attributes) {
            TestSupport::writeFile(root + QLatin1Char('/') + QString::fromUtf8(supply.name) + QLatin1Char('/')
                                       + QString::fromUtf8(file),
                                   QByteArray(contents) + '\n');
        }
    }
    return root;
}

} // namespace

TEST(Power, ReadsMainsStateFromPowerSupplyFolders)
{
    const Supply mainsOnline{"AC", {{"type", "Mains"}, {"online", "1"}}};
    const Supply mainsOffline{"AC", {{"type", "Mains"}, {"online", "0"}}};
    // Online is 2 here, not 1, and must still count as connected.
    const Supply usbPowered{"ucsi-source-psy-1", {{"type", "USB"}, {"online", "2"}}};
    const Supply discharging{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"}}};
    const Supply charging{"BAT1", {{"type", "Battery"}, {"status", "Charging"}}};
    const Supply heldAtLimit{"BAT0", {{"type", "Battery"}, {"status", "Not charging"}}};
    const Supply noState{"BAT0", {{"type", "Battery"}}};
    // Scope "Device" marks a battery that powers a peripheral, so its discharging says nothing
    // about the computer.
    const Supply mouse{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}};
    const Supply upsOnBattery{"ups", {{"type", "UPS"}, {"status", "Discharging"}}};

    // One supply that delivers power outweighs the rest: with mains at 0, USB at 2 and BAT0
    // discharging the answer is true. Without such a supply, a battery that is discharging or has
    // no status gives false.
    const struct {
        const char* name;
        std::vector<Supply> supplies;
        bool onACPower;
    } cases[] = {
        {"empty", {}, true},
        {"mains-online", {mainsOnline, discharging}, true},
        {"mains-offline", {mainsOffline, discharging}, false},
        {"battery-only-discharging", {discharging}, false},
        {"battery-without-state", {noState}, false},
        {"second-battery-charging", {discharging, charging}, true},
        {"battery-at-charge-limit", {heldAtLimit}, true},
        {"usb-c-supply", {mainsOffline, usbPowered, discharging}, true},
        {"desktop-with-mouse", {mouse}, true},
        {"laptop-with-mouse", {mouse, discharging}, false},
        {"ups-on-battery", {upsOnBattery}, false},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(isOnACPower(makeSupplyTree(dir, c.name, c.supplies)), c.onACPower) << c.name;
    }
    // A missing folder counts as mains power, just like an empty one.
    EXPECT_TRUE(isOnACPower(dir.filePath(QStringLiteral("no-such-folder"))));
}
