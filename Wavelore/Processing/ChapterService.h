#pragma once

#include "Platform/Async/CancellationToken.h"
#include "Platform/Error.h"
#include "TallyloomKit/TallyloomSegment.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace Platform {
class SettingsStore;
}

namespace Wavelore {

// How much of the chapter service's allowance this installation has used.
struct ChapterUsage {
    qint64 inputTokens = 0;
    qint64 tokenLimit = 0;
    qint64 hourlyRequests = 0;
    qint64 hourlyRequestLimit = 0;
    // Milliseconds since 1970 (UTC).
    std::optional<qint64> nextRequestAt;
    qint64 resetAt = 0;

    friend bool operator==(const ChapterUsage&, const ChapterUsage&) = default;
};

// Every answer of the chapter service that is not the reply asked for. The message is the text
// the user sees, chosen by the service's code.
class ChapterServiceError : public Platform::Error {
public:
    explicit ChapterServiceError(QString serviceCode, std::optional<qint64> blockedUntil = std::nullopt);

    // The service's error code, "invalid_model_response", or "HTTP <status>".
    const QString& serviceCode() const { return m_serviceCode; }
    // Milliseconds since 1970 until which the service refuses generation.
    const std::optional<qint64>& blockedUntil() const { return m_blockedUntil; }

    static QString messageForCode(const QString& serviceCode);

private:
    QString m_serviceCode;
    std::optional<qint64> m_blockedUntil;
};

// The client of the chapter service, which turns a transcript and an instruction into chapters
// and reports this installation's usage. Stateless apart from the settings it reads.
namespace ChapterService {

inline const QString kDomain = QStringLiteral("ChapterService");
// The service's address. It has no built-in value: until the user (or a packager) sets it,
// chapter generation says it is not configured.
inline const QString kBaseURLKey = QStringLiteral("chapterServiceURL");
// The identifier that names this installation to the service.
inline const QString kDeviceIDKey = QStringLiteral("chapterServiceDeviceID");

inline constexpr std::chrono::seconds kDefaultTimeout{60};

// The identifier stored in the settings; a new upper-case UUID is stored when there is none
// (or the stored value is not a text). Never changed once stored.
QString installationID(Platform::SettingsStore& settings);
// The configured base address; throws the "not configured" error when it is missing or not a
// web address.
QUrl baseURL(const Platform::SettingsStore& settings);
// Whether an address that baseURL accepts is set.
bool isConfigured(const Platform::SettingsStore& settings);
// The base address a typed address gives; none for one the client would refuse (not an http or
// https address with a host).
std::optional<QUrl> usableBaseURL(const QString& address);
// Why a typed address was not kept, and what to enter instead.
QString unusableAddressNote();
// What a processing run notes when it skips chapter generation for want of a service, and why
// the settings' switch cannot take effect; both name where the address is entered.
QString notSetUpNote();
QString switchUnavailableNote();
// Whether a transcript spans at least two chapters of the shortest length a file keeps. It runs
// from the start to the end of the recording (`durationSeconds`, when known) or of its last line.
bool canHoldChapters(const Tallyloom::TallyloomSegments& transcript, double durationSeconds);
// What a processing run notes when it skips chapter generation for a transcript too short.
QString tooShortForChaptersNote();

// Where the client sends its requests and how long a transfer may go quiet.
struct Endpoint {
    QNetworkAccessManager& network;
    QUrl baseURL;
    std::chrono::milliseconds timeout = kDefaultTimeout;
};

// The generated chapters in reply order. Throws ChapterServiceError for the service's refusals
// and unusable replies; transport failures come through unchanged. A cancelled token aborts
// the request at once.
QCoro::Task<Tallyloom::TallyloomSegments> requestChapters(Endpoint endpoint, QString transcript,
                                                          QString systemInstruction, QString deviceID,
                                                          Platform::CancellationToken token = {});
QCoro::Task<ChapterUsage> fetchChapterUsage(Endpoint endpoint, QString deviceID);

// The decoding steps, exposed for tests of reply shapes.
// The first part's text of a model reply; none when the body is no model reply.
// Throws "invalid_model_response" for a model reply without usable text.
std::optional<QString> decodeModelReplyText(const QByteArray& body);
std::optional<ChapterUsage> decodeUsage(const QByteArray& body);
// The error for a body that is not the expected reply: the service's error body, else the
// status.
ChapterServiceError errorForReply(int status, const QByteArray& body);

} // namespace ChapterService

} // namespace Wavelore
