#pragma once

#include "Platform/Error.h"
#include "SnipwiseKit/SponsorCategory.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace Snipwise::JsonCoding {

// Domains of the errors thrown while reading or writing the module's JSON (code 0).
inline const QString kDecodingErrorDomain = QStringLiteral("JSONDecoding");
inline const QString kEncodingErrorDomain = QStringLiteral("JSONEncoding");

Platform::Error decodingError(const QString& detail);
Platform::Error encodingError(const QString& detail);

// Parses a whole JSON text; throws a decoding error when it is not one.
nlohmann::json parse(const QByteArray& data);
// The text of a value as compact UTF-8.
QByteArray dump(const nlohmann::json& value);

// Readers of one required member of an object. Each throws a decoding error naming the key
// when the member is missing or has another type.
const nlohmann::json& member(const nlohmann::json& object, const char* key);
QString stringMember(const nlohmann::json& object, const char* key);
bool boolMember(const nlohmann::json& object, const char* key);
// A whole number that fits a signed 64-bit integer; a fraction is refused.
qint64 integerMember(const nlohmann::json& object, const char* key);
// An array of finite numbers.
QList<double> numberArrayMember(const nlohmann::json& object, const char* key);
SponsorCategory categoryMember(const nlohmann::json& object, const char* key);

SponsorCategory categoryValue(const nlohmann::json& value, const char* key);
// Refuses a value that is not an object.
void requireObject(const nlohmann::json& value, const QString& what);

// An array of finite numbers for writing; throws an encoding error for NaN or infinity.
nlohmann::json numberArray(const QList<double>& values);

} // namespace Snipwise::JsonCoding
