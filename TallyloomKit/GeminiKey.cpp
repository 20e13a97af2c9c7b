/*
 * Coroutines over the shared secrets store that treat an empty key and a missing entry as the same
 * thing, in both directions.
 */
#include "TallyloomKit/GeminiKey.h"

namespace Tallyloom::GeminiKey {

QCoro::Task<QString> load()
{
    const std::optional<QString> key = co_await Platform::Secrets::shared().read(kSecretName);
    co_return key.value_or(QString());
}

QCoro::Task<Platform::Secrets::Storage> store(QString key)
{
    Platform::Secrets& secrets = Platform::Secrets::shared();
    if (key.isEmpty()) {
        co_await secrets.remove(kSecretName);
        // Nothing was written here, so the answer reports the mode the store is in after the
        // removal.
        co_return secrets.isSessionOnly() ? Platform::Secrets::Storage::SessionOnly : Platform::Secrets::Storage::Keyring;
    }
    co_return co_await secrets.write(kSecretName, key);
}

} // namespace Tallyloom::GeminiKey
