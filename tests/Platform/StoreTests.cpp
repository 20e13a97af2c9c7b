/*
 * Checks the SQLite wrapper and its migration runner against in-memory databases, so each test
 * starts empty and leaves no file behind. Values go in through prepared statements and are read
 * back by stepping a query, with column indexes from 0 but parameters from 1. Failures are
 * expected as DatabaseError, and the row counts, tables and recorded versions read afterwards show
 * what a failure left in the database.
 */
#include "Platform/Store/Database.h"
#include "Platform/Store/Migrations.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Platform::Store;

TEST(StoreDatabase, BoundValuesRoundTripIncludingNullsAndQuotes)
{
    Database database = Database::open(QStringLiteral(":memory:"));
    database.execute("CREATE TABLE t (text TEXT, number INTEGER, real REAL, date REAL, id TEXT);");
    const QString tricky = QStringLiteral("it's \"quoted\"; DROP TABLE t; -- ✓");
    // The 123 ms at the end make the comparison fail if the REAL column's date were cut to whole
    // seconds.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, QTimeZone::utc());
    const QUuid id = QUuid::createUuid();
    Statement insert = database.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
    // -9'000'000'000 lies below the 32-bit minimum of -2'147'483'648, so a narrowed integer would
    // not come back equal.
    insert.bind(1, tricky).bind(2, qint64(-9'000'000'000)).bind(3, 0.1).bind(4, date).bind(5, id).run();
    // The same statement runs a second time; all five parameters are bound again, so nothing of
    // the first row can carry over.
    insert.bind(1, std::optional<QString>()).bind(2, std::optional<qint64>()).bindNull(3).bindNull(4).bindNull(5).run();

    Statement select = database.prepare("SELECT text, number, real, date, id FROM t ORDER BY rowid");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.text(0), tricky);
    EXPECT_EQ(select.integer(1), -9'000'000'000);
    EXPECT_EQ(select.real(2), 0.1);
    EXPECT_EQ(select.date(3), date);
    EXPECT_EQ(select.uuid(4), id);
    // Read as text, the id shows its stored form: upper case, without braces.
    EXPECT_EQ(select.text(4), id.toString(QUuid::WithoutBraces).toUpper());
    ASSERT_TRUE(select.step());
    EXPECT_FALSE(select.optionalText(0));
    EXPECT_FALSE(select.optionalInteger(1));
    EXPECT_FALSE(select.optionalDate(3));
    EXPECT_FALSE(select.step());
    EXPECT_TRUE(database.hasTable(QStringLiteral("t")));
}

TEST(StoreDatabase, ErrorsCarrySQLiteMessageAndTransactionsRollBack)
{
    Database database = Database::open(QStringLiteral(":memory:"));
    database.execute("CREATE TABLE t (id TEXT NOT NULL UNIQUE);");
    Statement insert = database.prepare("INSERT INTO t VALUES (?1)");
    insert.bind(1, QStringLiteral("a")).run();
    try {
        // Declared inside the try block so that the exception destroys it, uncommitted, before the
        // handler's body runs.
        Transaction transaction(database);
        insert.bind(1, QStringLiteral("b")).run();
        insert.bind(1, QStringLiteral("a")).run();
        transaction.commit();
        FAIL() << "no error";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.domain(), kSQLiteDomain);
        EXPECT_TRUE(error.message().contains(QStringLiteral("UNIQUE constraint failed"))) << error.what();
    }
    // Only the first "a" is left: "b" was inserted without error but went with the transaction.
    EXPECT_EQ(database.queryInteger("SELECT count(*) FROM t"), 1);
    // The statement that failed is usable again.
    insert.bind(1, QStringLiteral("c")).run();
    EXPECT_EQ(database.queryInteger("SELECT count(*) FROM t"), 2);
    EXPECT_THROW(database.prepare("SELECT nothing FROM nowhere"), DatabaseError);
}

TEST(StoreMigrations, RunOnceInOrderAndRefuseUnknownVersions)
{
    Database database = Database::open(QStringLiteral(":memory:"));
    int runs = 0;
    // Version 2 is listed before 1 on purpose: run in list order, its ALTER TABLE would find no
    // table t.
    const std::vector<Migration> migrations{
        {2,
         [&](Database& d) {
             ++runs;
             d.execute("ALTER TABLE t ADD COLUMN b TEXT;");
         }},
        {1,
         [&](Database& d) {
             ++runs;
             d.execute("CREATE TABLE t (a TEXT);");
         }},
    };
    migrate(database, migrations);
    migrate(database, migrations);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(database.hasColumn(QStringLiteral("t"), QStringLiteral("b")));
    EXPECT_EQ(appliedVersions(database), (std::vector<int>{1, 2}));

    // A failing step leaves no trace and is not recorded.
    const std::vector<Migration> failing{migrations[1], migrations[0], {3, [](Database& d) {
                                                                            // This statement succeeds before the next one
                                                                            // throws, so table u would remain if the step were
                                                                            // not undone.
                                                                            d.execute("CREATE TABLE u (x TEXT);");
                                                                            d.execute("this is not SQL;");
                                                                        }}};
    EXPECT_THROW(migrate(database, failing), DatabaseError);
    EXPECT_FALSE(database.hasTable(QStringLiteral("u")));
    EXPECT_EQ(appliedVersions(database).size(), 2u);

    // Version 2 is recorded in the database but absent from this list, which holds version 1
    // alone.
    EXPECT_THROW(migrate(database, {migrations[1]}), DatabaseError);
}
