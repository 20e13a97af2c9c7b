/*
 * Wraps SQLite connections, prepared statements and transactions in C++ types that release them on
 * destruction and turn the result codes they check into DatabaseError. A Database opens the
 * connection and hands out Statements, which keep a bare pointer to it for their error messages,
 * so the connection must outlive them. A statement is bound, stepped, read while a row is current,
 * and reset before it is bound again. A Transaction brackets such work on the same connection and
 * rolls it back unless its commit went through.
 */
#include "Platform/Store/Database.h"

#include <QTimeZone>

#include <sqlite3.h>

#include <cmath>

namespace Platform::Store {

namespace {

QString describe(const char* doing, const char* sqliteMessage)
{
    return QString::fromUtf8(doing) + QStringLiteral(": ") + QString::fromUtf8(sqliteMessage);
}

// The message has to be fetched right after the failing call, since sqlite3_errmsg describes the
// connection's most recent one. ROW and DONE pass because sqlite3_step reports its progress
// through the same code.
void checkResult(sqlite3* connection, int resultCode, const char* doing)
{
    if (resultCode == SQLITE_OK || resultCode == SQLITE_ROW || resultCode == SQLITE_DONE) {
        return;
    }
    throw DatabaseError(resultCode, describe(doing, sqlite3_errmsg(connection)));
}

} // namespace

DatabaseError::DatabaseError(int resultCode, const QString& message) : Error(kSQLiteDomain, resultCode, message) {}

// QUuid writes lower-case hex digits. SQLite compares text byte by byte by default, so ids stored
// and looked up must share this one spelling to match.
QString uuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

// MARK: Database

void Database::Closer::operator()(sqlite3* handle) const
{
    // Every statement is finalized by its owner first, so close_v2 closes at once.
    sqlite3_close_v2(handle);
}

Database::Database(sqlite3* handle, QString path) : m_handle(handle), m_path(std::move(path)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Database Database::open(const QString& path, Mode mode)
{
    sqlite3* raw = nullptr;
    // NOMUTEX leaves out SQLite's lock per connection, so two threads must not use a connection or
    // its statements at the same time.
    const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    const QByteArray encoded = path.toUtf8();
    const int result = sqlite3_open_v2(encoded.constData(), &raw, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails. Giving it an owner before the
    // result is looked at lets the throw below close it.
    Database database(raw, path);
    if (result != SQLITE_OK) {
        // Without a handle there is no connection to ask, so the text comes from the result code
        // alone.
        const char* message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result);
        throw DatabaseError(result, describe("Could not open the database", message));
    }
    // From here on codes carry their detail: a broken UNIQUE constraint arrives as 2067, not as
    // the general 19.
    sqlite3_extended_result_codes(raw, 1);
    // A lock held by another connection is waited for, up to 5000 ms, before a call fails as busy.
    sqlite3_busy_timeout(raw, 5000);
    // SQLite keeps this setting per connection and not in the file, so it has to be made at each
    // opening.
    database.execute("PRAGMA foreign_keys = ON;");
    return database;
}

void Database::check(int resultCode, const char* doing) const
{
    checkResult(m_handle.get(), resultCode, doing);
}

void Database::execute(const char* sql)
{
    check(sqlite3_exec(m_handle.get(), sql, nullptr, nullptr, nullptr), "Could not run a database statement");
}

Statement Database::prepare(const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    check(sqlite3_prepare_v3(m_handle.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr),
          "Could not prepare a database statement");
    return Statement(raw, m_handle.get());
}

qint64 Database::queryInteger(const char* sql)
{
    Statement statement = prepare(sql);
    // A 0 can mean no row, a NULL or a stored 0; a caller that must tell them apart has to step a
    // statement itself.
    return statement.step() ? statement.integer(0) : 0;
}

QString Database::queryText(const char* sql)
{
    Statement statement = prepare(sql);
    return statement.step() ? statement.text(0) : QString();
}

bool Database::hasTable(const QString& table)
{
    Statement statement = prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    statement.bind(1, table);
    return statement.step();
}

bool Database::hasColumn(const QString& table, const QString& column)
{
    Statement statement = prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    statement.bind(1, table).bind(2, column);
    return statement.step();
}

qint64 Database::changes() const
{
    return sqlite3_changes64(m_handle.get());
}

void Database::releaseMemory()
{
    sqlite3_db_release_memory(m_handle.get());
}

// MARK: Statement

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

Statement::Statement(sqlite3_stmt* statement, sqlite3* connection) : m_statement(statement), m_connection(connection)
{
}

void Statement::check(int resultCode, const char* doing) const
{
    checkResult(m_connection, resultCode, doing);
}

Statement& Statement::bindNull(int index)
{
    check(sqlite3_bind_null(m_statement.get(), index), "Could not bind a parameter");
    return *this;
}

Statement& Statement::bind(int index, const QString& value)
{
    const QByteArray encoded = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; `encoded` is gone when this
    // method returns, long before the statement is stepped.
    check(sqlite3_bind_text64(m_statement.get(), index, encoded.constData(), sqlite3_uint64(encoded.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8),
          "Could not bind a parameter");
    return *this;
}

Statement& Statement::bind(int index, const QByteArray& value)
{
    check(sqlite3_bind_blob64(m_statement.get(), index, value.constData(), sqlite3_uint64(value.size()),
                              SQLITE_TRANSIENT),
          "Could not bind a parameter");
    return *this;
}

Statement& Statement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_statement.get(), index, value), "Could not bind a parameter");
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_statement.get(), index, value), "Could not bind a parameter");
    return *this;
}

Statement& Statement::bind(int index, const QDateTime& value)
{
    return bind(index, secondsSince1970(value));
}

Statement& Statement::bind(int index, const QUuid& value)
{
    return bind(index, uuidText(value));
}

bool Statement::step()
{
    const int result = sqlite3_step(m_statement.get());
    check(result, "Could not run a database statement");
    return result == SQLITE_ROW;
}

// The statement is reset on both paths, so a failed one does not stay active. The exception
// already holds its message by then. Parameters are cleared too and must be bound again for the
// next run.
void Statement::run()
{
    try {
        step();
    } catch (...) {
        reset();
        throw;
    }
    reset();
}

void Statement::reset()
{
    // The result is ignored because sqlite3_reset only repeats the error of the last step, which
    // step() has already thrown.
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

bool Statement::isNumber(int column) const
{
    const int type = sqlite3_column_type(m_statement.get(), column);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

QString Statement::text(int column) const
{
    // The text is fetched before its length: asking for text may convert the value, and the length
    // must be that of the converted bytes.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    const int length = sqlite3_column_bytes(m_statement.get(), column);
    return bytes ? QString::fromUtf8(bytes, length) : QString();
}

std::optional<QString> Statement::optionalText(int column) const
{
    if (isNull(column)) {
        return std::nullopt;
    }
    return text(column);
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement.get(), column);
}

std::optional<qint64> Statement::optionalInteger(int column) const
{
    if (isNull(column)) {
        return std::nullopt;
    }
    return integer(column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement.get(), column);
}

QDateTime Statement::date(int column) const
{
    return dateFromSeconds(real(column));
}

std::optional<QDateTime> Statement::optionalDate(int column) const
{
    if (isNull(column)) {
        return std::nullopt;
    }
    return date(column);
}

QUuid Statement::uuid(int column) const
{
    // Parsed from SQLite's own bytes: every row of a library holds one or two ids, and a
    // string made for each only to be parsed shows when a large library loads.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    const int length = sqlite3_column_bytes(m_statement.get(), column);
    return bytes ? QUuid::fromString(QUtf8StringView(bytes, length)) : QUuid();
}

double Statement::secondsSince1970(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime Statement::dateFromSeconds(double seconds)
{
    // A plain UTC spec keeps the value inline; a time-zone object would allocate for every
    // date read, which shows when a large library loads.
    // A value no 64-bit count of milliseconds can hold (or not a number) is no date at all;
    // rounding it would give an arbitrary one.
    const double milliseconds = seconds * 1000.0;
    // The limit lies just below 2^63, about 9.223e18, so llround stays in range. For example, 1e16
    // seconds make 1e19 milliseconds and give an invalid date.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= 9.2e18) {
        return QDateTime();
    }
    return QDateTime::fromMSecsSinceEpoch(std::llround(milliseconds), Qt::UTC);
}

// MARK: Transaction

Transaction::Transaction(Database& database) : m_database(database)
{
    // IMMEDIATE takes the write lock now, so a busy database fails here and not halfway through
    // the work. SQLite does not nest BEGIN, so a second Transaction on the same connection throws.
    m_database.execute("BEGIN IMMEDIATE;");
}

Transaction::~Transaction()
{
    if (!m_done) {
        // A failed rollback leaves nothing to do: SQLite has then rolled back on its own.
        sqlite3_exec(m_database.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit()
{
    m_database.execute("COMMIT;");
    // Reached only when COMMIT succeeded; if it throws, the flag stays false and the destructor
    // rolls back.
    m_done = true;
}

} // namespace Platform::Store
