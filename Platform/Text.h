#pragma once

#include <QChar>
#include <QString>

namespace Platform {

// A blank: a tab or any Unicode space separator. Line breaks are not blanks.
inline bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// The text without blanks at either end (line breaks stay).
QString trimmedOfBlanks(const QString& text);

} // namespace Platform
