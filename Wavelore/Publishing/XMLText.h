#pragma once

#include <QString>
#include <QStringView>

namespace Wavelore {

// The one escaping rule of generated XML: "&", "<", ">", double quote and "'" become their
// entities. Characters that XML 1.0 does not allow in a document (control characters other
// than tab, line feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF) are dropped,
// so no stored text can make a generated document unreadable.
QString xmlEscaped(const QString& text);
// xmlEscaped(text) appended to out.
void appendXmlEscaped(QString& out, QStringView text);

// The text as one or more CDATA sections that read back as the same text: every "]]>" splits
// the section. Characters that XML 1.0 does not allow are dropped here too.
QString xmlCDATA(const QString& text);

// The text without the characters that XML 1.0 does not allow, otherwise unchanged.
QString xmlAllowedCharacters(const QString& text);

} // namespace Wavelore
