/*
 * Turns JSON text into checked Qt and C++ values and back, on top of nlohmann::json. Text enters
 * through parse, and the typed readers then fetch a member through member() and test its type
 * before converting it. Reading failures are thrown as a Platform::Error built by decodingError,
 * and numberArray reports a bad number through encodingError. The functions share no mutable
 * state, but parse accepts any top-level value, so requireObject belongs before the first member
 * lookup.
 */
#include "SnipwiseKit/JsonCoding.h"

#include <cmath>
#include <limits>

namespace Snipwise::JsonCoding {

namespace {
QString quoted(const char* key)
{
    return QStringLiteral("\"%1\"").arg(QString::fromUtf8(key));
}

bool fitsInt64(double value)
{
    // 2^63 is exactly representable; everything below it (and at or above -2^63) fits.
    constexpr double limit = 9223372036854775808.0;
    // NaN fails both comparisons and so is refused as well.
    return value >= -limit && value < limit;
}
} // namespace

Platform::Error decodingError(const QString& detail)
{
    return Platform::Error(kDecodingErrorDomain, 0, QStringLiteral("The data could not be read: %1.").arg(detail));
}

Platform::Error encodingError(const QString& detail)
{
    return Platform::Error(kEncodingErrorDomain, 0, QStringLiteral("The data could not be written: %1.").arg(detail));
}

nlohmann::json parse(const QByteArray& data)
{
    // The last argument turns the library's own exceptions off: malformed or empty text comes back
    // as a discarded value, which becomes our error below.
    nlohmann::json value = nlohmann::json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (value.is_discarded()) {
        throw decodingError(QStringLiteral("it is not valid JSON"));
    }
    return value;
}

QByteArray dump(const nlohmann::json& value)
{
    // Strings come from QString and are valid UTF-8; replacing is only a safety net.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void requireObject(const nlohmann::json& value, const QString& what)
{
    if (!value.is_object()) {
        throw decodingError(QStringLiteral("%1 is not an object").arg(what));
    }
}

const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
    // On a value that is not an object, find also gives end(), so the error then speaks of a
    // missing member.
    const auto it = object.find(key);
    if (it == object.end()) {
        throw decodingError(QStringLiteral("the member %1 is missing").arg(quoted(key)));
    }
    // The reference points into `object`, which must outlive it.
    return *it;
}

QString stringMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = member(object, key);
    if (!value.is_string()) {
        throw decodingError(QStringLiteral("%1 is not a string").arg(quoted(key)));
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool boolMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = member(object, key);
    if (!value.is_boolean()) {
        throw decodingError(QStringLiteral("%1 is not a boolean").arg(quoted(key)));
    }
    return value.get<bool>();
}

qint64 integerMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = member(object, key);
    // This test must come first, because is_number_integer is also true for unsigned values.
    // 9223372036854775808 fails the limit below and reaches the throw at the end instead of
    // wrapping to a negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return static_cast<qint64>(number);
        }
    } else if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        // 3.0 is a whole number written with a fraction; 1.5 is not a whole number.
        const double number = value.get<double>();
        // The range test has to precede the cast, which is undefined for a double outside the
        // target's range: 1e19 is whole but is refused here.
        if (std::isfinite(number) && std::trunc(number) == number && fitsInt64(number)) {
            return static_cast<qint64>(number);
        }
    }
    throw decodingError(QStringLiteral("%1 is not a 64-bit integer").arg(quoted(key)));
}

QList<double> numberArrayMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = member(object, key);
    if (!value.is_array()) {
        throw decodingError(QStringLiteral("%1 is not an array").arg(quoted(key)));
    }
    QList<double> numbers;
    numbers.reserve(static_cast<qsizetype>(value.size()));
    for (const nlohmann::json& element : value) {
        // The type is tested first because get<double> throws the library's own error for a string
        // or null. Integers pass and are converted to double.
        if (!element.is_number() || !std::isfinite(element.get<double>())) {
            throw decodingError(QStringLiteral("%1 holds something other than a finite number").arg(quoted(key)));
        }
        numbers.append(element.get<double>());
    }
    return numbers;
}

SponsorCategory categoryValue(const nlohmann::json& value, const char* key)
{
    if (value.is_string()) {
        if (const auto category =
                SponsorCategories::fromRawValue(QString::fromStdString(value.get_ref<const std::string&>()))) {
            return *category;
        }
    }
    throw decodingError(QStringLiteral("%1 holds something other than a known category").arg(quoted(key)));
}

SponsorCategory categoryMember(const nlohmann::json& object, const char* key)
{
    return categoryValue(member(object, key), key);
}

nlohmann::json numberArray(const QList<double>& values)
{
    // Starting from an explicit array makes an empty list come out as [] rather than null, which
    // numberArrayMember would refuse.
    auto array = nlohmann::json::array();
    for (double value : values) {
        // The library would write NaN or infinity as null without complaint, and the text could
        // not be read back as numbers.
        if (!std::isfinite(value)) {
            throw encodingError(QStringLiteral("a time is not a finite number"));
        }
        array.push_back(value);
    }
    return array;
}

} // namespace Snipwise::JsonCoding
