#pragma once

#include "CuemarkKit/Views/ChapterEditorPrompts.h"

#include "support/TestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QStringList>

#include <functional>

namespace EditorTest {

// Runs the event loop until the condition holds or the time is up; returns the condition.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets queued work (alerts, model updates) run.
inline void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A picture of one colour in the format.
inline QByteArray picture(const QColor& colour, int width = 64, int height = 48, const char* format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Answers the editor's questions from fields and records them.
class FakePrompts final : public Cuemark::ChapterEditorPrompts {
public:
    void showError(QWidget*, const QString& title, const QString& message) override
    {
        alerts.append(title + QStringLiteral(": ") + message);
    }
    CloseChoice askToSaveChanges(QWidget*, const QString& fileName) override
    {
        closeQuestions.append(fileName);
        return closeChoice;
    }
    bool confirmOverwriteChangedFile(QWidget*, const QString& fileName, bool keepsItsAudio) override
    {
        overwriteQuestions.append(fileName);
        overwriteKeepsAudio.append(keepsItsAudio);
        return overwrite;
    }
    bool confirmReplaceExistingFile(QWidget*, const QString& fileName) override
    {
        replaceQuestions.append(fileName);
        return replace;
    }

    QStringList alerts;
    QStringList closeQuestions;
    QStringList overwriteQuestions;
    // Whether each of those questions said the file keeps the other program's audio.
    QList<bool> overwriteKeepsAudio;
    QStringList replaceQuestions;
    CloseChoice closeChoice = CloseChoice::Cancel;
    bool overwrite = false;
    bool replace = false;
};

// A 20-second MP3 made by ffmpeg once per build (no tag of its own).
inline QString toneMp3()
{
    return TestSupport::fixtureMedia(
        QStringLiteral("editor-tone-20s.mp3"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=330:duration=20"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
         QStringLiteral("-b:a"), QStringLiteral("64k"), QStringLiteral("-id3v2_version"), QStringLiteral("0")});
}

} // namespace EditorTest
