#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QApplication;
class QWidget;

// The frame of a screenshot program: a private home with empty data and config folders (the
// user's own library is never read), an application object with an icon theme, and a way to save a window as a
// PNG file in the output folder given as the program's first argument.
class ScreenshotSession {
public:
    ScreenshotSession(int& argc, char** argv);
    ~ScreenshotSession();

    // The private home's data folder ($XDG_DATA_HOME), where a seeded library goes.
    QString dataHome() const;
    // Shows the window at the given size (never below its smallest), lets it lay out and paint,
    // and saves it as "<name>.png" ("<name>@1.5x.png" at scale 1.5). Returns false when the
    // file could not be written.
    bool save(QWidget& window, const QString& name, int width, int height);
    // The same at the size the window opens with, as a person first sees it.
    bool save(QWidget& window, const QString& name);
    // Runs the event loop for a while (pictures and models that load asynchronously).
    void settle(int milliseconds);
    // Runs the event loop until `done` holds, for at most `milliseconds`; on a busy machine a
    // load takes far longer than on an idle one. False (and a failed run) when it never held.
    bool settleUntil(const std::function<bool()>& done, const QString& what, int milliseconds = 180000);
    // 0 when every save succeeded.
    int exitCode() const { return m_failures == 0 ? 0 : 1; }

private:
    QTemporaryDir m_home;
    QString m_outputFolder;
    std::unique_ptr<QApplication> m_app;
    int m_failures = 0;
};
