#include "Wavelore/Acquisition/YouTubeService.h"

#include "Platform/ChildProcess.h"
#include "Platform/Error.h"
#include "Platform/ErrorDetail.h"
#include "Wavelore/Acquisition/ToolManager.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <cstdlib>
#include <locale.h>
#include <optional>
#include <utility>
#include <vector>

namespace Wavelore {

namespace {

// Strict UTF-8: text with an invalid byte decodes as nothing.
std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// Reads the whole text as a C-locale double; nothing when any character is left over.
std::optional<double> parseCDouble(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray bytes = text.toUtf8();
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size()) {
        return std::nullopt;
    }
    return value;
}

std::function<void(const QByteArray&)> progressLineSink(YouTubeService::ProgressHandler progress)
{
    return [progress = std::move(progress)](const QByteArray& line) {
        // Each line is decoded on its own, after the split, so a chunk boundary inside a
        // character cannot garble it.
        if (const auto text = decodeUtf8(line)) {
            if (const auto fraction = YouTubeService::parseDownloadProgress(*text)) {
                progress(*fraction);
            }
        }
    };
}

// A failure to reach the video's site, told as what happened rather than in the words of the
// downloader's network library ("<urlopen error [Errno -3] Temporary failure in name
// resolution> (caused by URLError(…))", at times with a plea to report it); nothing when the
// reason is not one of those.
std::optional<QString> unreachedSiteText(const QString& reason)
{
    static const std::vector<std::pair<QStringList, QString>> known{
        {{QStringLiteral("name resolution"), QStringLiteral("name or service not known"),
          QStringLiteral("getaddrinfo failed")},
         QStringLiteral("Could not reach the video’s site: its name could not be looked up. This computer may be "
                        "offline.")},
        {{QStringLiteral("network is unreachable"), QStringLiteral("no route to host")},
         QStringLiteral("Could not reach the video’s site: the network is unreachable. This computer may be offline.")},
        {{QStringLiteral("connection refused")},
         QStringLiteral("Could not connect to the video’s site: it refused the connection.")},
        {{QStringLiteral("timed out")}, QStringLiteral("The video’s site did not answer in time.")},
        {{QStringLiteral("connection reset"), QStringLiteral("remote end closed connection")},
         QStringLiteral("The video’s site closed the connection before its whole answer had come.")},
    };
    for (const auto& [said, told] : known) {
        for (const QString& words : said) {
            if (reason.contains(words, Qt::CaseInsensitive)) {
                return told;
            }
        }
    }
    return std::nullopt;
}

// What the downloader said went wrong, as a sentence a person reads: its last "ERROR:" line
// without the tag and the "[site] id:" prefix ("Private video."). The exit status and the whole
// error output go to the log only.
QString downloaderFailureText(const QString& standardError, int exitStatus)
{
    QString reason;
    const QStringList lines = standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = line->trimmed();
        if (trimmed.startsWith(QLatin1String("ERROR:"))) {
            reason = trimmed.mid(6).trimmed();
            break;
        }
    }
    static const QRegularExpression sitePrefix(QStringLiteral("^\\[[^\\]]*\\]\\s*(?:[^\\s:]+:\\s*)?"));
    reason.remove(sitePrefix);
    if (reason.isEmpty()) {
        return QStringLiteral("The downloader (yt-dlp) stopped with an error (exit status %1).").arg(exitStatus);
    }
    if (std::optional<QString> unreached = unreachedSiteText(reason)) {
        return *unreached;
    }
    reason[0] = reason[0].toUpper();
    if (!reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!')) && !reason.endsWith(QLatin1Char('?'))) {
        reason += QLatin1Char('.');
    }
    return reason;
}

// The UTF-16 unit of the "\uXXXX" escape at `at` of a JSON text; -1 when none stands there.
int escapedUnitAt(const QByteArray& json, qsizetype at)
{
    if (at + 6 > json.size() || json.at(at) != '\\' || json.at(at + 1) != 'u') {
        return -1;
    }
    bool ok = false;
    const int unit = json.mid(at + 2, 4).toInt(&ok, 16);
    return ok ? unit : -1;
}

// The downloader writes every character beyond ASCII as an escape, one beyond the BMP as its two
// UTF-16 halves, and a half on its own where the site cut a title or description between them.
// No text holds a lone half and the JSON reader refuses the whole document for one, so each
// reads as the replacement character; an escape is as long as the one it stands for.
QByteArray withLoneHalvesReplaced(const QByteArray& json)
{
    QByteArray mended = json; // shared until a half is found
    for (qsizetype at = json.indexOf('\\'); at >= 0; at = json.indexOf('\\', at)) {
        const int unit = escapedUnitAt(json, at);
        if (unit < 0) {
            at += 2; // an escaped character, the backslash among them
            continue;
        }
        if (unit < 0xD800 || unit > 0xDFFF) {
            at += 6;
            continue;
        }
        const int next = escapedUnitAt(json, at + 6);
        if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            at += 12;
            continue;
        }
        mended.replace(at, 6, "\\ufffd");
        at += 6;
    }
    return mended;
}

// The downloader writes JSON in ASCII, escapes and all; a byte that is no UTF-8 (from a broken
// build or a plug-in that prints its own way) would have the JSON reader refuse the whole
// document, so each such byte reads as the replacement character. A copy only when one is found.
QByteArray withBytesNoTextHoldsReplaced(const QByteArray& json)
{
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder.decode(json);
    return decoder.hasError() ? text.toUtf8() : json;
}

} // namespace

QProcessEnvironment YouTubeService::toolEnvironment(const QProcessEnvironment& base)
{
    QProcessEnvironment environment = base;
    for (const QString& name : base.keys()) {
        // Variables that make the dynamic loader load other code into the downloader.
        if (name.startsWith(QStringLiteral("DYLD_")) || name == QStringLiteral("LD_PRELOAD") ||
            name == QStringLiteral("LD_LIBRARY_PATH")) {
            environment.remove(name);
        }
    }
    return environment;
}

QCoro::Task<QByteArray> YouTubeService::runTool(QStringList arguments, ProgressHandler progress,
                                                Platform::CancellationToken token)
{
    QString tool = co_await ToolManager::shared().locateExecutable();
    co_return co_await runProcess(tool, std::move(arguments), std::move(progress), std::move(token));
}

QCoro::Task<QByteArray> YouTubeService::runProcess(QString program, QStringList arguments, ProgressHandler progress,
                                                   Platform::CancellationToken token)
{
    Platform::ChildProcessOptions options;
    options.environment = toolEnvironment(QProcessEnvironment::systemEnvironment());
    options.token = token;
    if (progress) {
        options.onOutputLine = progressLineSink(std::move(progress));
    }
    const Platform::ChildProcessResult result =
        co_await Platform::runChildProcess(std::move(program), std::move(arguments), std::move(options));
    if (result.endedBySignal || result.exitStatus != 0) {
        const QString stderrText = decodeUtf8(result.standardError).value_or(QString()).trimmed();
        QString detail = QStringLiteral("yt-dlp exit %1").arg(result.exitStatus);
        if (!stderrText.isEmpty()) {
            detail += QStringLiteral(", stderr: ") + stderrText;
        }
        throw Platform::DetailedError(Platform::waveloreError(downloaderFailureText(stderrText, result.exitStatus)),
                                     detail);
    }
    co_return result.standardOutput;
}

YouTubeService::JSONObject YouTubeService::parseToolJSON(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        throw Platform::waveloreError(QStringLiteral("yt-dlp failed: Empty response from yt-dlp"));
    }
    JSONObject document;
    try {
        const QByteArray text = withLoneHalvesReplaced(withBytesNoTextHoldsReplaced(bytes));
        document = nlohmann::json::parse(text.constData(), text.constData() + text.size());
    } catch (const nlohmann::json::exception& error) {
        throw Platform::Error(QStringLiteral("JSONDecoding"), 1,
                              QStringLiteral("yt-dlp printed something that is not JSON: %1")
                                  .arg(QString::fromUtf8(error.what())));
    }
    if (document.is_object()) {
        return document;
    }
    if (document.is_array()) {
        return JSONObject::object();
    }
    throw Platform::Error(QStringLiteral("JSONDecoding"), 2,
                          QStringLiteral("yt-dlp printed JSON that is neither an object nor a list"));
}

std::optional<double> YouTubeService::parseDownloadProgress(const QString& line)
{
    if (!line.contains(QStringLiteral("[download]")) && !line.contains(QLatin1Char('%'))) {
        return std::nullopt;
    }
    const QStringList tokens = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        if (!token.endsWith(QLatin1Char('%'))) {
            continue;
        }
        QString rest = token.chopped(1);
        while (rest.startsWith(QLatin1Char('[')) || rest.startsWith(QLatin1Char(']'))) {
            rest.remove(0, 1);
        }
        while (rest.endsWith(QLatin1Char('[')) || rest.endsWith(QLatin1Char(']'))) {
            rest.chop(1);
        }
        const auto value = parseCDouble(rest);
        if (value && *value >= 0 && *value <= 100) {
            return *value / 100;
        }
    }
    return std::nullopt;
}

} // namespace Wavelore
