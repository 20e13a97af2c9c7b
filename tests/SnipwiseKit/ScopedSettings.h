#pragma once

#include "Platform/Settings/SettingsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A test fixture whose own settings file stands in for the shared store while the test runs.
class ScopedSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<Platform::SettingsStore>(settingsDir.filePath(QStringLiteral("settings.json")));
        Platform::SettingsStore::setSharedForTesting(store.get());
    }
    void TearDown() override { Platform::SettingsStore::setSharedForTesting(nullptr); }

    QTemporaryDir settingsDir;
    std::unique_ptr<Platform::SettingsStore> store;
};
