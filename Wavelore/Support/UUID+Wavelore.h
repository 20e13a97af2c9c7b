#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace Wavelore {

// The text form used in file names, feed document names, GUIDs of items and log lines:
// upper-case hexadecimal in the 8-4-4-4-12 grouping, without braces.
QString uuidText(const QUuid& uuid);

// The lower-case text form, without braces (the feed's podcast GUID).
QString lowercaseUuidText(const QUuid& uuid);

// A UUID read from its text form (either case, braces optional); none for anything else.
std::optional<QUuid> uuidFromText(const QString& text);

// The name-based (version 5, SHA-1) UUID of a name in a namespace.
QUuid uuidV5(const QUuid& nameSpace, const QString& name);

} // namespace Wavelore
