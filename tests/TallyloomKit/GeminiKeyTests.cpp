/*
 * Stores, reloads and removes the Gemini key through the shared secret store, and checks that the
 * settings hold no entry under its name.
 */
#include "TallyloomKit/GeminiKey.h"

#include "Platform/Settings/SettingsStore.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Tallyloom;

TEST(GeminiKey, LivesInTheSecretStoreAndNeverInTheSettings)
{
    // Without a keyring the secret lasts only for the session, which is what the store call
    // reports below.
    Platform::Secrets secrets(QStringLiteral("WaveloreTests"), /*useKeyring=*/false);
    Platform::Secrets::setSharedForTesting(&secrets);
    EXPECT_EQ(TestSupport::await(GeminiKey::load()), QString());
    EXPECT_EQ(TestSupport::await(GeminiKey::store(QStringLiteral("AIza-secret"))), Platform::Secrets::Storage::SessionOnly);
    EXPECT_EQ(TestSupport::await(GeminiKey::load()), QStringLiteral("AIza-secret"));
    EXPECT_FALSE(Platform::SettingsStore::shared().contains(GeminiKey::kSecretName));
    // An empty key removes the stored one.
    TestSupport::await(GeminiKey::store(QString()));
    EXPECT_FALSE(TestSupport::await(secrets.read(GeminiKey::kSecretName)).has_value());
    // The shared pointer refers to a local object, so it is cleared before that goes away.
    Platform::Secrets::setSharedForTesting(nullptr);
}
