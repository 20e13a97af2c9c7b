/*
 * Both functions scan first and return the text itself when nothing in it needs care; otherwise
 * forEachXmlPiece feeds the kept runs and entities into a new string.
 */
#include "Wavelore/Publishing/XMLText.h"

#include <algorithm>

namespace Wavelore {

namespace {

void appendFiltered(QString& out, QStringView text, bool escape)
{
    forEachXmlPiece(
        text, escape, [&out](QStringView run) { out += run; }, [&out](QLatin1String entity) { out += entity; });
}

bool needsFiltering(QStringView text, bool escape)
{
    // Line feeds, tabs and paired surrogates count here too, so such text is rebuilt though it
    // comes out the same.
    return std::any_of(text.begin(), text.end(),
                       [escape](QChar c) { return XMLTextDetail::needsCare(c.unicode(), escape); });
}

} // namespace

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

} // namespace Wavelore
