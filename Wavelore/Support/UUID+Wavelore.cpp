/*
 * Converts UUIDs to and from text and derives repeatable ones from names. The same namespace and
 * name always give the same UUID.
 */
#include "Wavelore/Support/UUID+Wavelore.h"

#include <QCryptographicHash>

namespace Wavelore {

QString uuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString lowercaseUuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

std::optional<QUuid> uuidFromText(const QString& text)
{
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull()) {
        // QUuid answers the nil UUID for malformed texts; accept the nil UUID only when spelt out.
        static const QString nilText = QStringLiteral("00000000-0000-0000-0000-000000000000");
        QString bare = text;
        if (bare.startsWith(QLatin1Char('{')) && bare.endsWith(QLatin1Char('}'))) {
            bare = bare.mid(1, bare.size() - 2);
        }
        if (bare != nilText) {
            return std::nullopt;
        }
    }
    return uuid;
}

QUuid uuidV5(const QUuid& nameSpace, const QString& name)
{
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    // The namespace's 16 bytes must be hashed before the name; another order would give different
    // UUIDs.
    sha1.addData(nameSpace.toRfc4122());
    sha1.addData(name.toUtf8());
    QByteArray bytes = sha1.result().left(16);
    // Bits 4 to 7 of byte 6 are set to the version, 5, and the top two bits of byte 8 to the
    // variant, binary 10. So 0x3A becomes 0x5A and 0xC7 becomes 0x87.
    bytes[6] = static_cast<char>((static_cast<quint8>(bytes[6]) & 0x0F) | 0x50);
    bytes[8] = static_cast<char>((static_cast<quint8>(bytes[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes);
}

} // namespace Wavelore
