#pragma once

#include "Platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace Platform::Store {

inline const QString kSQLiteDomain = QStringLiteral("SQLite");

// A failure reported by SQLite: domain "SQLite", SQLite's (extended) result code, and SQLite's own
// message, prefixed by what we were doing.
class DatabaseError : public Error {
public:
    DatabaseError(int resultCode, const QString& message);
};

class Statement;

// Owner of one SQLite connection. Every statement goes through bound parameters; the only text
// run directly (`execute`) is our own fixed SQL.
class Database {
public:
    enum class Mode { ReadWriteCreate, ReadOnly };

    // Opens (and with ReadWriteCreate creates) the database file. ":memory:" gives a private
    // in-memory database. Extended result codes and foreign keys are switched on.
    static Database open(const QString& path, Mode mode = Mode::ReadWriteCreate);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();

    // Runs one or more statements of our own fixed SQL (schema, pragmas).
    void execute(const char* sql);
    Statement prepare(const char* sql);

    // The first column of the first row of a query without parameters (0 when there is no row).
    qint64 queryInteger(const char* sql);
    QString queryText(const char* sql);

    bool hasTable(const QString& table);
    bool hasColumn(const QString& table, const QString& column);

    qint64 changes() const;
    // Frees what the connection's page cache holds that no statement uses now.
    void releaseMemory();
    sqlite3* handle() const { return m_handle.get(); }
    QString path() const { return m_path; }

    // Throws DatabaseError built from this connection's last error when `resultCode` is an error.
    void check(int resultCode, const char* doing) const;

private:
    struct Closer {
        void operator()(sqlite3* handle) const;
    };
    Database(sqlite3* handle, QString path);

    std::unique_ptr<sqlite3, Closer> m_handle;
    QString m_path;
};

// Owner of one prepared statement. Parameters are numbered from 1, result columns from 0.
// Dates are stored as seconds since 1970 (UTC) in double precision, UUIDs as upper-case text.
class Statement {
public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    Statement& bindNull(int index);
    Statement& bind(int index, const QString& value);
    Statement& bind(int index, const QByteArray& value);
    Statement& bind(int index, qint64 value);
    Statement& bind(int index, int value) { return bind(index, qint64(value)); }
    Statement& bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, const QDateTime& value);
    Statement& bind(int index, const QUuid& value);
    template <typename T> Statement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }
    // Avoids the bool overload for string literals.
    Statement& bind(int index, const char* value) = delete;

    // Steps once: true when a row is available, false when the statement is done.
    bool step();
    // Steps a statement that returns no rows.
    void run();
    // Makes the statement ready to run again with new parameters.
    void reset();

    bool isNull(int column) const;
    // Whether the column holds an integer or a real number (not null, text or bytes).
    bool isNumber(int column) const;
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    qint64 integer(int column) const;
    std::optional<qint64> optionalInteger(int column) const;
    double real(int column) const;
    bool boolean(int column) const { return integer(column) != 0; }
    QDateTime date(int column) const;
    std::optional<QDateTime> optionalDate(int column) const;
    QUuid uuid(int column) const;

    static double secondsSince1970(const QDateTime& date);
    static QDateTime dateFromSeconds(double seconds);

private:
    friend class Database;
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    Statement(sqlite3_stmt* statement, sqlite3* connection);
    void check(int resultCode, const char* doing) const;

    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
    sqlite3* m_connection; // stays put when the owning Database is moved
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() succeeded.
class Transaction {
public:
    explicit Transaction(Database& database);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

private:
    Database& m_database;
    bool m_done = false;
};

// Upper-case canonical text of a UUID without braces.
QString uuidText(const QUuid& uuid);

} // namespace Platform::Store
