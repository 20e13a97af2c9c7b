#include "Wavelore/Publishing/XMLText.h"

#include <algorithm>
#include <array>

namespace Wavelore {

namespace {

// The entity that stands for a character, or none when it stands for itself.
QLatin1String entityFor(char16_t unit)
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

bool isEscaped(char16_t unit)
{
    return unit == u'&' || unit == u'<' || unit == u'>' || unit == u'"' || unit == u'\'';
}

// Characters that may need to be left out: controls, surrogates, U+FFFE and U+FFFF.
bool mayBeForbidden(char16_t unit)
{
    return unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF) || unit >= 0xFFFE;
}

// Whether a character needs a look of its own: escaped, or perhaps not allowed. Documents are
// mostly plain text, so the common case is one table look-up or one comparison.
bool needsCare(char16_t unit, bool escape)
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
    return unit >= 0xD800 && (unit <= 0xDFFF || unit >= 0xFFFE);
}

// Whether any of 16 units may need care; written without branches so that the compiler can
// test the whole block at once.
bool blockNeedsCare(const char16_t* units, bool escape)
{
    unsigned flags = 0;
    for (int i = 0; i < 16; ++i) {
        const char16_t u = units[i];
        const unsigned special = (u == u'&') | (u == u'<') | (u == u'>') | (u == u'"') | (u == u'\'');
        flags |= (u < 0x20) | (u >= 0xD800) | (special & static_cast<unsigned>(escape));
    }
    return flags != 0;
}

// Appends the text without the characters XML 1.0 does not allow, escaping the five special
// characters when `escape` is set. Plain runs are copied whole.
void appendFiltered(QString& out, QStringView text, bool escape)
{
    const qsizetype size = text.size();
    const QChar* units = text.data();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        while (i + 16 <= size && !blockNeedsCare(reinterpret_cast<const char16_t*>(units + i), escape)) {
            i += 16;
        }
        if (i >= size) {
            break;
        }
        const char16_t unit = units[i].unicode();
        if (!needsCare(unit, escape)) {
            continue;
        }
        const bool special = escape && isEscaped(unit);
        if (unit == u'\t' || unit == u'\n' || unit == u'\r') {
            continue;
        }
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1].unicode())) {
            ++i;
            continue;
        }
        out.append(units + runStart, i - runStart);
        runStart = i + 1;
        if (special) {
            out += entityFor(unit);
        }
    }
    out.append(units + runStart, size - runStart);
}

bool needsFiltering(QStringView text, bool escape)
{
    return std::any_of(text.begin(), text.end(), [escape](QChar c) { return needsCare(c.unicode(), escape); });
}

} // namespace

void appendXmlEscaped(QString& out, QStringView text)
{
    appendFiltered(out, text, true);
}

QString xmlEscaped(const QString& text)
{
    if (!needsFiltering(text, true)) {
        return text;
    }
    QString result;
    result.reserve(text.size() + text.size() / 8 + 8);
    appendFiltered(result, text, true);
    return result;
}

QString xmlAllowedCharacters(const QString& text)
{
    if (!needsFiltering(text, false)) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    appendFiltered(result, text, false);
    return result;
}

QString xmlCDATA(const QString& text)
{
    QString body = xmlAllowedCharacters(text);
    body.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    return QLatin1String("<![CDATA[") + body + QLatin1String("]]>");
}

} // namespace Wavelore
