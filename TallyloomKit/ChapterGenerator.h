#pragma once

#include "TallyloomKit/TallyloomSegment.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace Tallyloom {

// Turns a transcript into chapters by asking a language model: through the host's remote
// generator when one is set, otherwise through the Gemini API with the user's own key. Also
// owns the default chapter prompt, its template blocks, the transcript's text form and the
// reply parser, which the processing pipeline uses without an instance.
// State changes happen on the main thread; a change to an equal value is not signalled.
class ChapterGenerator : public QObject {
    Q_OBJECT
public:
    // Receives the transcript and the resolved prompt (never the key) and returns the chapters
    // to show, or throws an error whose text is shown.
    using RemoteGenerator = std::function<QCoro::Task<TallyloomSegments>(TallyloomSegments, QString)>;

    explicit ChapterGenerator(QObject* parent = nullptr);

    bool isGenerating() const { return m_isGenerating; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const TallyloomSegments& chapters() const { return m_chapters; }

    // The window model shows a stored record through these.
    void setChapters(TallyloomSegments chapters);
    void setErrorMessage(std::optional<QString> message);

    // Set by the host after creating the generator.
    RemoteGenerator generateRemotely;

    // Generates chapters for the transcript with the prompt (template blocks already resolved).
    // Never throws: the outcome is in chapters() and errorMessage(). The key is sent only in a
    // request header; it never appears in a URL, a log line or an error message.
    QCoro::Task<> generateChapters(TallyloomSegments segments, QString apiKey, QString prompt);

    // The default chapter prompt, compiled into the program.
    static QString defaultPrompt();
    // Keeps the "[sponsors]" half of every "[sponsors] … [else] … [/sponsors]" block when
    // sponsor detection is on, the "[else]" half (or nothing) when it is off.
    static QString resolveTemplateBlocks(const QString& prompt, bool sponsorDetection);
    // One line "[<time>]  <text>" per segment, joined by "\n".
    static QString transcriptText(const TallyloomSegments& segments);
    // The chapters of a model reply ({"chapters": [{"timestamp", "title"}, …]}); none when the
    // reply is not a JSON object. A chapter whose time does not fit is left out.
    static std::optional<TallyloomSegments> parseChapters(const QString& reply);
    // Whether the Gemini API accepts the key (trimmed). Never fails loudly.
    static QCoro::Task<bool> validateAPIKey(QString key);

    // The generation request's JSON body.
    static QByteArray requestBody(const TallyloomSegments& segments, const QString& prompt);

    // What a Gemini answer means: the chapters, or the error text to show.
    struct ReplyOutcome {
        std::optional<TallyloomSegments> chapters;
        std::optional<QString> errorMessage;
    };
    // status: the HTTP status code of the answer.
    static ReplyOutcome handleReply(int status, const QByteArray& body);

    // How long a Gemini request may go without progress before it fails (60 s; tests shorten it).
    static void setRequestTimeout(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void isGeneratingChanged(bool isGenerating);
    void errorMessageChanged();
    void chaptersChanged();

private:
    void setIsGenerating(bool value);

    bool m_isGenerating = false;
    std::optional<QString> m_errorMessage;
    TallyloomSegments m_chapters;
};

} // namespace Tallyloom
