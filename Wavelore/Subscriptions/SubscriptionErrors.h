#pragma once

#include "Platform/Error.h"

#include <QUrl>

namespace Wavelore {

// Codes of the errors the subscription code raises itself (domain "Wavelore"), so callers
// and tests can tell the causes apart.
enum class SubscriptionErrorCode {
    corruptFeed = 2000, // the XML reader failed after at least one item was complete
    corruptFile = 2001, // a playlist or a media stream that cannot be used
    writeFailed = 2002, // the joined stream could not be exported
    httpStatus = 2003, // an answer outside 2xx where a file was expected
    unsupportedScheme = 2004, // a link that is neither http nor https
    badDirectoryAnswer = 2005, // the directory's answer is not the expected JSON
    xmlSyntax = 2006, // the XML reader's own error
};

Platform::Error subscriptionError(SubscriptionErrorCode code, const QString& message);
bool hasSubscriptionErrorCode(const std::exception& error, SubscriptionErrorCode code);

// The document is not a feed that could be read to the end.
Platform::Error corruptFeedError();
// A playlist or a stream the program cannot use.
Platform::Error corruptFileError(const QString& message = {});
// "HTTP 404".
Platform::Error httpStatusError(int status);
// An answer outside 2xx where an episode's file (or a piece of its stream) was expected, told
// as what came back and what the person can do: "The server answered HTTP 404 instead of the
// episode’s file. The publisher may have moved or removed it. …". Code httpStatus.
Platform::Error mediaStatusError(int status);

// Only web links are ever fetched: http and https (any letter case), with a host.
bool isFetchableURL(const QUrl& url);
// Throws unsupportedScheme for any other link.
void requireFetchableURL(const QUrl& url);

} // namespace Wavelore
