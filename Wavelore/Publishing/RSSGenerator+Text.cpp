#include "Wavelore/Publishing/RSSGenerator+Text.h"

#include "Wavelore/Publishing/TextHelpers.h"

#include <QTimeZone>

namespace Wavelore::RSSText {

namespace {

void appendIndent(QString& xml, int indent)
{
    for (int i = 0; i < indent; ++i) {
        xml += QLatin1Char(' ');
    }
}

} // namespace

void appendElement(QString& xml, int indent, QStringView name, const QString& text)
{
    appendIndent(xml, indent);
    xml += QLatin1Char('<');
    xml += name;
    xml += QLatin1Char('>');
    xml += text;
    xml += QLatin1String("</");
    xml += name;
    xml += QLatin1String(">\n");
}

void appendEmptyElement(QString& xml, int indent, QStringView name,
                        std::initializer_list<std::pair<QStringView, QString>> attributes)
{
    appendIndent(xml, indent);
    xml += QLatin1Char('<');
    xml += name;
    for (const auto& [attribute, value] : attributes) {
        xml += QLatin1Char(' ');
        xml += attribute;
        xml += QLatin1String("=\"");
        xml += value;
        xml += QLatin1Char('"');
    }
    xml += QLatin1String(" />\n");
}

QString dateText(const QDateTime& date)
{
    return httpDateFormatter().string(date.isValid() ? date : QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
}

} // namespace Wavelore::RSSText
