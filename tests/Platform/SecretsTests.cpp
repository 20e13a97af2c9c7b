/*
 * Checks the secret store both in its memory-only mode and when the keyring can't be reached. The
 * first test goes through reads, writes and removals and counts the change signals. The second
 * points the session bus at a path that doesn't exist, so a write has to fall back to memory, then
 * searches the captured log and the home folder for the secret's text.
 */
#include "Platform/Secrets.h"

#include "support/TestSupport.h"

#include <QDirIterator>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>

using Platform::Secrets;

namespace {

QStringList capturedLog;
// A message handler can be called from any thread that logs, so appending needs the lock.
std::mutex capturedLogMutex;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard lock(capturedLogMutex);
    capturedLog.append(message);
}

// Whether any file below the folder holds the bytes.
bool anyFileContains(const QString& folder, const QByteArray& bytes)
{
    // Without QDir::Hidden the search would skip dot files and folders such as .config.
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        if (TestSupport::readFile(files.next()).contains(bytes)) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(Secrets, InMemoryStoreReadsWritesAndRemoves)
{
    Secrets secrets(QStringLiteral("WaveloreTests"), /*useKeyring=*/false);
    EXPECT_TRUE(secrets.isSessionOnly());
    QSignalSpy changed(&secrets, &Secrets::secretChanged);
    EXPECT_FALSE(TestSupport::await(secrets.read(QStringLiteral("token"))).has_value());
    EXPECT_EQ(TestSupport::await(secrets.write(QStringLiteral("token"), QStringLiteral("abc"))),
              Secrets::Storage::SessionOnly);
    EXPECT_EQ(TestSupport::await(secrets.read(QStringLiteral("token"))), QStringLiteral("abc"));
    // An empty secret is a value of its own, not a missing one.
    TestSupport::await(secrets.write(QStringLiteral("empty"), QString()));
    // A missing secret would be an empty optional, which never equals a QString, so this tells the
    // two apart.
    EXPECT_EQ(TestSupport::await(secrets.read(QStringLiteral("empty"))), QString());
    TestSupport::await(secrets.remove(QStringLiteral("token")));
    TestSupport::await(secrets.remove(QStringLiteral("never-stored")));
    EXPECT_FALSE(TestSupport::await(secrets.read(QStringLiteral("token"))).has_value());
    // Two writes and two removals make 4: removing a key that was never stored signals too, while
    // reads do not.
    EXPECT_EQ(changed.count(), 4);
}

TEST(Secrets, WithoutAKeyringSecretsStayInMemoryAndTheCallerIsTold)
{
    // No bus to reach: the keyring cannot be the user's real one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wavelore-test-bus");
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    const QString secret = QStringLiteral("very-secret-token-value");
    Secrets secrets(QStringLiteral("WaveloreTests"));
    // The fallback shows only at the first write, which flips the state and signals once.
    EXPECT_FALSE(secrets.isSessionOnly());
    QSignalSpy sessionOnly(&secrets, &Secrets::sessionOnlyChanged);

    EXPECT_EQ(TestSupport::await(secrets.write(QStringLiteral("token"), secret)), Secrets::Storage::SessionOnly);
    EXPECT_TRUE(secrets.isSessionOnly());
    EXPECT_EQ(sessionOnly.count(), 1);
    EXPECT_EQ(TestSupport::await(secrets.read(QStringLiteral("token"))), secret);
    // The old handler goes back before the list is read without the lock below.
    qInstallMessageHandler(previous);

    EXPECT_FALSE(Secrets::sessionOnlyNotice().isEmpty());
    for (const QString& line : capturedLog) {
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    // Nothing was written to disk in the clear.
    EXPECT_FALSE(anyFileContains(qEnvironmentVariable("HOME"), secret.toUtf8()));
}
