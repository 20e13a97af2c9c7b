#include "Wavelore/Publishing/XMLText.h"

namespace Wavelore {

namespace {

bool isAllowedBelowSurrogates(char16_t unit)
{
    return unit >= 0x20 || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

// Walks the text's code points that XML 1.0 allows and hands each one (one or two UTF-16
// units) to `append`; everything else is skipped.
template<typename Append>
void forEachAllowed(const QString& text, Append&& append)
{
    const qsizetype size = text.size();
    const QChar* units = text.constData();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i].unicode();
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 < size && QChar::isLowSurrogate(units[i + 1].unicode())) {
                append(units + i, 2);
                ++i;
            }
            continue;
        }
        if (QChar::isLowSurrogate(unit) || unit == 0xFFFE || unit == 0xFFFF || !isAllowedBelowSurrogates(unit)) {
            continue;
        }
        append(units + i, 1);
    }
}

bool needsWork(const QString& text)
{
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || unit == u'&' || unit == u'<' || unit == u'>' || unit == u'"' || unit == u'\''
            || (unit >= 0xD800 && unit <= 0xDFFF) || unit >= 0xFFFE) {
            return true;
        }
    }
    return false;
}

} // namespace

QString xmlEscaped(const QString& text)
{
    if (!needsWork(text)) {
        return text;
    }
    QString result;
    result.reserve(text.size() + text.size() / 8 + 8);
    forEachAllowed(text, [&result](const QChar* units, qsizetype count) {
        switch (units[0].unicode()) {
        case u'&':
            result += QLatin1String("&amp;");
            break;
        case u'<':
            result += QLatin1String("&lt;");
            break;
        case u'>':
            result += QLatin1String("&gt;");
            break;
        case u'"':
            result += QLatin1String("&quot;");
            break;
        case u'\'':
            result += QLatin1String("&apos;");
            break;
        default:
            result.append(units, count);
        }
    });
    return result;
}

QString xmlAllowedCharacters(const QString& text)
{
    QString result;
    result.reserve(text.size());
    forEachAllowed(text, [&result](const QChar* units, qsizetype count) { result.append(units, count); });
    return result;
}

QString xmlCDATA(const QString& text)
{
    QString body = xmlAllowedCharacters(text);
    body.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    return QLatin1String("<![CDATA[") + body + QLatin1String("]]>");
}

} // namespace Wavelore
