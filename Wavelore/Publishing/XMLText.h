#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <array>

namespace Wavelore {

// The one escaping rule of generated XML: "&", "<", ">", double quote and "'" become their
// entities. Characters that XML 1.0 does not allow in a document (control characters other
// than tab, line feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF) are dropped,
// so no stored text can make a generated document unreadable; so are the C1 control characters
// (U+0080 to U+009F), which strict readers refuse and which no text means to show.
QString xmlEscaped(const QString& text);
// The text without the characters left out above, otherwise unchanged.
QString xmlAllowedCharacters(const QString& text);

namespace XMLTextDetail {

// Whether a character needs a look of its own: escaped (when escaping), or perhaps not allowed.
// Documents are mostly plain text, so the common case is one table look-up or one comparison.
inline bool needsCare(char16_t unit, bool escape)
{
    static constexpr auto kAsciiTable = [] {
        std::array<unsigned char, 128> table{};
        for (int c = 0; c < 0x20; ++c) {
            table[c] = 1;
        }
        for (const char c : {'&', '<', '>', '"', '\''}) {
            table[static_cast<unsigned char>(c)] = 2;
        }
        return table;
    }();
    if (unit < 0x80) {
        const unsigned char kind = kAsciiTable[unit];
        return kind == 1 || (kind == 2 && escape);
    }
    return (unit >= 0x80 && unit < 0xA0) || (unit >= 0xD800 && (unit <= 0xDFFF || unit >= 0xFFFE));
}

// Whether any of 16 units may need care; written without branches so that the compiler can
// test the whole block at once.
inline bool blockNeedsCare(const char16_t* units, bool escape)
{
    unsigned flags = 0;
    for (int i = 0; i < 16; ++i) {
        const char16_t u = units[i];
        const unsigned special = (u == u'&') | (u == u'<') | (u == u'>') | (u == u'"') | (u == u'\'');
        const unsigned c1 = static_cast<char16_t>(u - 0x80) < 0x20;
        flags |= (u < 0x20) | c1 | (u >= 0xD800) | (special & static_cast<unsigned>(escape));
    }
    return flags != 0;
}

inline QLatin1String entityFor(char16_t unit)
{
    switch (unit) {
    case u'&':
        return QLatin1String("&amp;");
    case u'<':
        return QLatin1String("&lt;");
    case u'>':
        return QLatin1String("&gt;");
    case u'"':
        return QLatin1String("&quot;");
    case u'\'':
        return QLatin1String("&apos;");
    default:
        return QLatin1String();
    }
}

} // namespace XMLTextDetail

// Splits text into runs that stand as they are (handed to `run` as QStringView) and the entities
// of escaped characters (handed to `entity` as QLatin1String), leaving out what XML 1.0 does not
// allow. With escape false only the leaving out happens.
template <typename Run, typename Entity> void forEachXmlPiece(QStringView text, bool escape, Run&& run, Entity&& entity)
{
    using namespace XMLTextDetail;
    const qsizetype size = text.size();
    const char16_t* units = text.utf16();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        while (i + 16 <= size && !blockNeedsCare(units + i, escape)) {
            i += 16;
        }
        if (i >= size) {
            break;
        }
        const char16_t unit = units[i];
        if (!needsCare(unit, escape) || unit == u'\t' || unit == u'\n' || unit == u'\r') {
            continue;
        }
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            ++i;
            continue;
        }
        if (i > runStart) {
            run(text.sliced(runStart, i - runStart));
        }
        runStart = i + 1;
        if (const QLatin1String replacement = entityFor(unit); escape && replacement.size() > 0) {
            entity(replacement);
        }
    }
    if (size > runStart) {
        run(text.sliced(runStart, size - runStart));
    }
}

} // namespace Wavelore
