#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <utility>

// The serialisation pieces of the feed document, shared by the channel and the item writer.
namespace Wavelore::RSSText {

// indent spaces, "<name>", the text as given (already escaped), "</name>", a line feed.
void appendElement(QString& xml, int indent, QStringView name, const QString& text);

// indent spaces, "<name", ` attr="value"` for each attribute in order, " />", a line feed.
void appendEmptyElement(QString& xml, int indent, QStringView name,
                        std::initializer_list<std::pair<QStringView, QString>> attributes);

// The HTTP date text of a feed date; a date that was never set counts as the start of 1970.
QString dateText(const QDateTime& date);

} // namespace Wavelore::RSSText
