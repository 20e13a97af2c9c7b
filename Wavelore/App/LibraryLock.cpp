/*
 * Keeps one program at a time on a library by holding an advisory flock() on a file in its root
 * until the lock object is destroyed. The file's content is a second channel: a holder writes a
 * word as it ends, and a launch that failed to get the lock reads it to decide whether waiting is
 * worthwhile. A null result means that another holder has the lock. An object with descriptor -1
 * means that locking failed for another reason, and the launch goes on without it.
 */
#include "Wavelore/App/LibraryLock.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Wavelore {

namespace {

// Waits between two asks for the library, answering what arrives meanwhile (the launch already
// holds the program's name on the session bus, and a later launch asks it to come forward).
void pauseServingEvents(std::chrono::milliseconds pause)
{
    // Without an application object no event loop can run, so the thread just sleeps.
    if (!QCoreApplication::instance()) {
        QThread::msleep(ulong(pause.count()));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(pause, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

std::unique_ptr<LibraryLock> LibraryLock::claim(const QString& rootDirectory)
{
    QDir().mkpath(rootDirectory);
    const QByteArray path = QFile::encodeName(QDir(rootDirectory).filePath(kFileName));
    // O_CLOEXEC keeps the descriptor out of programs started later, which could otherwise hold the
    // lock after this one ends. O_NOFOLLOW refuses a symbolic link in the file's place. O_TRUNC is
    // absent because the file may belong to a running holder whose word must stay readable.
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (descriptor < 0) {
        Platform::logFailure(QStringLiteral("library lock"), rootDirectory,
                             QString::fromLocal8Bit(std::strerror(errno)));
        return std::unique_ptr<LibraryLock>(new LibraryLock(-1));
    }
    int locked = -1;
    // LOCK_NB answers at once instead of blocking; only an interruption by a signal is tried
    // again.
    do {
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK) {
            return nullptr;
        }
        Platform::logFailure(QStringLiteral("library lock"), rootDirectory, QString::fromLocal8Bit(std::strerror(error)));
        return std::unique_ptr<LibraryLock>(new LibraryLock(-1));
    }
    // What an earlier holder said of itself went with it.
    (void)::ftruncate(descriptor, 0);
    return std::unique_ptr<LibraryLock>(new LibraryLock(descriptor));
}

// Writing at offset 0 makes a repeated call harmless. The lock itself stays held until
// destruction, so a waiting launch still cannot enter early.
void LibraryLock::announceEnding()
{
    if (m_descriptor >= 0) {
        (void)::pwrite(m_descriptor, kEndingWord.data(), kEndingWord.size(), 0);
    }
}

// Reading works without the lock, as flock() does not bar it. The answer counts only after a
// failed claim(), because the word outlives its writer until the next successful claim empties the
// file.
bool LibraryLock::holderIsEnding(const QString& rootDirectory)
{
    QFile file(QDir(rootDirectory).filePath(kFileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return file.read(qint64(kEndingWord.size())) == QByteArray(kEndingWord.data(), qsizetype(kEndingWord.size()));
}

std::unique_ptr<LibraryLock> LibraryLock::claimOnceFree(const QString& rootDirectory,
                                                        std::chrono::milliseconds patience)
{
    const QDeadlineTimer deadline(patience);
    std::unique_ptr<LibraryLock> lock = claim(rootDirectory);
    // A program that goes on running keeps the library: only one that is ending is waited for.
    if (lock || !holderIsEnding(rootDirectory)) {
        return lock;
    }
    std::fprintf(stderr, "Wavelore: %s\n", waitingText(rootDirectory).toLocal8Bit().constData());
    std::fflush(stderr);
    // With a patience of 15 seconds and 100 milliseconds between tries, at most about 150 tries
    // follow the first. If time runs out, the result is null.
    while (!lock && !deadline.hasExpired()) {
        pauseServingEvents(std::chrono::milliseconds(100));
        lock = claim(rootDirectory);
    }
    return lock;
}

QString LibraryLock::waitingText(const QString& rootDirectory)
{
    return QStringLiteral("The library in “%1” is in use by another Wavelore. Waiting for it to close…")
        .arg(QDir::toNativeSeparators(rootDirectory));
}

LibraryLock::~LibraryLock()
{
    // Closing the descriptor releases the lock. The file is left in place: removing it could let
    // two launches lock different files under the same path.
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

QString LibraryLock::inUseText(const QString& rootDirectory)
{
    return QStringLiteral("The library in “%1” is in use by another Wavelore. Quit that Wavelore first, then open "
                          "Wavelore again.")
        .arg(QDir::toNativeSeparators(rootDirectory));
}

void LibraryLock::tellInUse(const QString& rootDirectory)
{
    const QString text = inUseText(rootDirectory);
    // Goes out before the box, since exec() blocks until the user closes it.
    std::fprintf(stderr, "Wavelore: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return; // nobody would see the box, and nobody could close it
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Library in Use"), text, QMessageBox::Ok);
    // Plain text, so that a directory name that looks like markup is shown as it is.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace Wavelore
