#pragma once

#include "Platform/Error.h"
#include "SnipwiseKit/SnipwiseRecord.h"
#include "SnipwiseKit/SponsorCategory.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace Snipwise::SponsorBlockClient {

// Errors of the client itself (code 0; the message is shown as it stands).
inline const QString kErrorDomain = QStringLiteral("SponsorBlock");
// Failures of the transfer (code: the network layer's error number).
inline const QString kNetworkErrorDomain = QStringLiteral("Network");

// The segment database's base URL lives in the settings so that it can point elsewhere.
inline const QString kBaseURLSettingKey = QStringLiteral("sponsorBlockBaseURL");
inline const QString kDefaultBaseURL = QStringLiteral("https://sponsor.ajay.app");
// The database's public web site, where people read about it and contribute segments.
inline QUrl website()
{
    return QUrl(kDefaultBaseURL + QLatin1Char('/'));
}

inline constexpr std::chrono::milliseconds kDefaultTimeout{60000};

// One element of the database's answer; other members of an element are ignored.
struct Response {
    QString UUID;
    SponsorCategory category = SponsorCategory::sponsor;
    QList<double> segment;
    qint64 votes = 0;
};

Platform::Error makeClientError(const QString& message);

// The 11-character video id in a bare id or a video link (its "v" query item, else its first
// path component of that shape), or none.
std::optional<QString> extractVideoID(const QString& text);

// The request address for one video: all nine categories, skip and mute segments.
// Throws a client error when the configured base URL is not an http or https address.
QUrl requestURL(const QString& videoID);

// Decodes the answer's body: a JSON array of complete elements with known categories.
// Throws the decoding error otherwise.
QList<Response> decodeResponses(const QByteArray& body);

// The segments the database knows for the video in `input`, sorted by start, each enabled
// and not from chapters. 404 gives an empty list; any other status outside 200-299 throws
// "Request failed (HTTP <status>)."; transport failures (also the timeout) are thrown as
// network errors. Awaited on the main thread.
QCoro::Task<QList<SnipwiseSegment>> fetchSegments(QString input, std::chrono::milliseconds timeout = kDefaultTimeout);

} // namespace Snipwise::SponsorBlockClient
