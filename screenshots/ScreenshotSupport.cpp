/*
 * Gives a screenshot program its private surroundings and turns widgets into PNG files. A save
 * shows the widget, keeps the event loop running until picture decoding has ended, and then grabs
 * it. Failed writes and waits that ran out add to one count, from which exitCode() is made, so a
 * run carries on after a failure and still reports it.
 */
#include "ScreenshotSupport.h"

#include "Platform/Symbols.h"
#include "Wavelore/Views/Shared/PictureCache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

#include <cstdlib>

ScreenshotSession::ScreenshotSession(int& argc, char** argv)
    : m_home(QDir::tempPath() + QStringLiteral("/wavelore-screens-XXXXXX"))
{
    // The environment is changed before QApplication exists, so that nothing it loads looks up the
    // real home first.
    const QByteArray root = m_home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    QDir().mkpath(m_home.path() + QStringLiteral("/data"));
    QDir().mkpath(m_home.path() + QStringLiteral("/config"));
    // Read before QApplication takes its own options out of argv, so the folder has to come first
    // on the command line.
    m_outputFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(m_outputFolder);
    m_app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wavelore"));
    // As the program does at start.
    Platform::useFallbackIconTheme();
}

// Defined here, where QApplication is a complete type. The application goes before the temporary
// home it ran in.
ScreenshotSession::~ScreenshotSession() = default;

QString ScreenshotSession::dataHome() const
{
    return m_home.path() + QStringLiteral("/data");
}

void ScreenshotSession::settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The condition is tested before the clock, so one that already holds succeeds without running any
// events.
bool ScreenshotSession::settleUntil(const std::function<bool()>& done, const QString& what, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= milliseconds) {
            QTextStream(stderr) << "gave up waiting for " << what << '\n';
            ++m_failures;
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool ScreenshotSession::save(QWidget& window, const QString& name, int width, int height)
{
    window.resize(width, height);
    return save(window, name);
}

bool ScreenshotSession::save(QWidget& window, const QString& name)
{
    window.show();
    window.raise();
    // Painting comes first: asked too early, the cache may be idle just because no picture was
    // requested yet.
    settle(400);
    // Pictures are decoded on the thread pool: the window is taken once they show.
    settleUntil([] { return !Wavelore::PictureCache::shared().isDecoding(); }, QStringLiteral("pictures"));
    settle(50);
    // Rendered at another scale (QT_SCALE_FACTOR), a picture says so in its name and keeps the
    // one at scale 1.
    const qreal scale = window.devicePixelRatioF();
    // A scale of 1.5 gives "@1.5x", and 2 gives "@2x".
    const QString scaled = scale == 1.0 ? QString() : QStringLiteral("@%1x").arg(scale);
    const QString path = QDir(m_outputFolder).filePath(name + scaled + QStringLiteral(".png"));
    const bool saved = window.grab().save(path);
    QTextStream(stdout) << (saved ? path : QStringLiteral("could not write ") + path) << " (" << window.width() << 'x'
                        << window.height() << ")\n";
    if (!saved) {
        ++m_failures;
    }
    return saved;
}
