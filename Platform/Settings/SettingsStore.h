#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

namespace Platform {

// The program's per-user settings: typed values under string keys, kept in one JSON file
// that is rewritten atomically on every change. An absent key differs from an empty value,
// integers stay integers and lists round-trip. Safe to use from any thread; valueChanged is
// emitted on the thread that wrote.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    // filePath: the JSON file; it is read once here and created on the first write.
    explicit SettingsStore(QString filePath, QObject* parent = nullptr);

    // The process-wide store at <config home>/Wavelore/settings.json, created on first use.
    static SettingsStore& shared();
    // Lets tests install their own store as the shared one (nullptr restores the default).
    static void setSharedForTesting(SettingsStore* store);

    QString filePath() const { return m_filePath; }

    bool contains(const QString& key) const;
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> intValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const;
    // The raw stored value (null when absent), for values of richer shape.
    nlohmann::json jsonValue(const QString& key) const;

    // Every setter writes, also when the value is unchanged, and emits valueChanged(key).
    void setBool(const QString& key, bool value);
    void setInt(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void setJsonValue(const QString& key, nlohmann::json value);
    void remove(const QString& key);

Q_SIGNALS:
    void valueChanged(const QString& key);

private:
    void store(const QString& key, nlohmann::json value);
    void persistLocked();

    QString m_filePath;
    mutable std::mutex m_mutex;
    nlohmann::json m_values;
};

} // namespace Platform
