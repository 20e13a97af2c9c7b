/*
 * Holds the settings as one JSON object in memory, loaded in the constructor and written back
 * whole after each change. Typed setters convert their value and go through store(), which updates
 * the object, saves it and then emits valueChanged. Typed getters go through jsonValue(), which
 * copies the value out under the lock, and give none when the stored type does not fit. Reads
 * never touch the file again, so edits made to it by others are not seen while the store lives.
 */
#include "Platform/Settings/SettingsStore.h"

#include "Platform/AtomicFile.h"
#include "Platform/Error.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Platform {

namespace {
// Not owned: an installed store must outlive its use here, until nullptr or another store is set.
SettingsStore* sharedOverride = nullptr;

std::string key8(const QString& key)
{
    return key.toStdString();
}
} // namespace

SettingsStore::SettingsStore(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath)), m_values(nlohmann::json::object())
{
    QFile file(m_filePath);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Wavelore settings could not be read from %1: %2").arg(m_filePath, file.errorString()));
        return;
    }
    const QByteArray data = file.readAll();
    // With exceptions switched off, a syntax error gives a discarded value, which is no object. An
    // empty file or a valid array such as [1] therefore also takes the damaged branch.
    auto parsed = nlohmann::json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (parsed.is_object()) {
        m_values = std::move(parsed);
    } else {
        // A damaged file reads as defaults; keep it aside so nothing is lost for good.
        logLine(QStringLiteral("Wavelore settings file %1 is damaged; using defaults").arg(m_filePath));
        // QFile::copy refuses to overwrite, so an earlier copy has to go first; only the latest
        // damaged file is kept.
        QFile::remove(m_filePath + QStringLiteral(".damaged"));
        QFile::copy(m_filePath, m_filePath + QStringLiteral(".damaged"));
    }
}

SettingsStore& SettingsStore::shared()
{
    if (sharedOverride) {
        return *sharedOverride;
    }
    static SettingsStore* instance = new SettingsStore(configFolder() + QStringLiteral("/settings.json"));
    return *instance;
}

void SettingsStore::setSharedForTesting(SettingsStore* store)
{
    sharedOverride = store;
}

bool SettingsStore::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key8(key));
}

nlohmann::json SettingsStore::jsonValue(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key8(key));
    // A stored null and an absent key look the same here; contains() tells them apart.
    return it == m_values.end() ? nlohmann::json() : *it;
}

std::optional<bool> SettingsStore::boolValue(const QString& key) const
{
    const auto value = jsonValue(key);
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    return std::nullopt;
}

std::optional<qint64> SettingsStore::intValue(const QString& key) const
{
    const auto value = jsonValue(key);
    // Numbers are not converted: 3 is accepted, while 3.0 and "3" give none.
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    return std::nullopt;
}

std::optional<double> SettingsStore::doubleValue(const QString& key) const
{
    const auto value = jsonValue(key);
    // Integers are accepted as well, so a stored 3 reads as 3.0.
    if (value.is_number()) {
        return value.get<double>();
    }
    return std::nullopt;
}

std::optional<QString> SettingsStore::stringValue(const QString& key) const
{
    const auto value = jsonValue(key);
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return std::nullopt;
}

std::optional<QStringList> SettingsStore::stringListValue(const QString& key) const
{
    const auto value = jsonValue(key);
    if (!value.is_array()) {
        return std::nullopt;
    }
    QStringList list;
    for (const auto& element : value) {
        // One element of another type rejects the whole list: ["a", 1] gives none, not ["a"],
        // while [] gives an empty list.
        if (!element.is_string()) {
            return std::nullopt;
        }
        list.append(QString::fromStdString(element.get<std::string>()));
    }
    return list;
}

void SettingsStore::setBool(const QString& key, bool value)
{
    store(key, value);
}

void SettingsStore::setInt(const QString& key, qint64 value)
{
    store(key, static_cast<std::int64_t>(value));
}

void SettingsStore::setDouble(const QString& key, double value)
{
    store(key, value);
}

void SettingsStore::setString(const QString& key, const QString& value)
{
    store(key, value.toStdString());
}

void SettingsStore::setStringList(const QString& key, const QStringList& value)
{
    auto array = nlohmann::json::array();
    for (const auto& element : value) {
        array.push_back(element.toStdString());
    }
    store(key, std::move(array));
}

void SettingsStore::setJsonValue(const QString& key, nlohmann::json value)
{
    store(key, std::move(value));
}

void SettingsStore::remove(const QString& key)
{
    {
        // The inner block releases the lock before the signal goes out. The mutex is not
        // recursive, so a directly connected slot that reads the setting would otherwise deadlock.
        std::lock_guard lock(m_mutex);
        // Erasing an absent key changes nothing, yet the file is still written and the signal
        // still emitted.
        m_values.erase(key8(key));
        persistLocked();
    }
    Q_EMIT valueChanged(key);
}

void SettingsStore::store(const QString& key, nlohmann::json value)
{
    {
        std::lock_guard lock(m_mutex);
        m_values[key8(key)] = std::move(value);
        persistLocked();
    }
    Q_EMIT valueChanged(key);
}

// The caller must hold m_mutex, which keeps the values from changing during the dump and lets only
// one thread of this store write at a time.
void SettingsStore::persistLocked()
{
    try {
        // The settings folder may not exist before the first write.
        QDir().mkpath(QFileInfo(m_filePath).absolutePath());
        writeFileAtomically(m_filePath, QByteArray::fromStdString(m_values.dump(2)));
    } catch (const Error& error) {
        // The value stays in memory for this session; the log says why it did not persist.
        logLine(QStringLiteral("Wavelore settings could not be saved: %1").arg(error.message()));
    }
}

} // namespace Platform
