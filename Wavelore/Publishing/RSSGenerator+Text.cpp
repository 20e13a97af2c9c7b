#include "Wavelore/Publishing/RSSGenerator+Text.h"

#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Publishing/XMLText.h"

#include <QTimeZone>

#include <algorithm>
#include <cstring>

namespace Wavelore::RSSText {

Writer::Writer(qsizetype capacity)
{
    m_bytes.resize(std::max<qsizetype>(capacity, 64));
}

char* Writer::room(qsizetype bytes)
{
    if (m_size + bytes > m_bytes.size()) {
        m_bytes.resize(std::max(m_bytes.size() * 2, m_size + bytes));
    }
    return m_bytes.data() + m_size;
}

void Writer::ascii(QLatin1String text)
{
    std::memcpy(room(text.size()), text.data(), static_cast<size_t>(text.size()));
    m_size += text.size();
}

void Writer::text(QStringView text)
{
    char* start = room(m_encoder.requiredSpace(text.size()));
    m_size += m_encoder.appendToBuffer(start, text) - start;
}

void Writer::escaped(QStringView text)
{
    forEachXmlPiece(
        text, true, [this](QStringView run) { this->text(run); }, [this](QLatin1String entity) { ascii(entity); });
}

void Writer::cdata(QStringView text)
{
    // Every "]]>" closes the section and opens the next, so the text reads back unchanged.
    // Forbidden characters go first: dropping one could otherwise join a new "]]>".
    static const QString kClose = QStringLiteral("]]>");
    const QString allowed = xmlAllowedCharacters(text.toString());
    ascii(QLatin1String("<![CDATA["));
    qsizetype from = 0;
    for (qsizetype at = allowed.indexOf(kClose); at >= 0; at = allowed.indexOf(kClose, from)) {
        this->text(QStringView(allowed).sliced(from, at - from));
        ascii(QLatin1String("]]]]><![CDATA[>"));
        from = at + kClose.size();
    }
    this->text(QStringView(allowed).sliced(from));
    ascii(QLatin1String("]]>"));
}

void Writer::indent(int count)
{
    std::memset(room(count), ' ', static_cast<size_t>(count));
    m_size += count;
}

void Writer::openTag(int indentation, QLatin1String name)
{
    indent(indentation);
    ascii(QLatin1String("<"));
    ascii(name);
    ascii(QLatin1String(">"));
}

void Writer::closeTag(QLatin1String name)
{
    ascii(QLatin1String("</"));
    ascii(name);
    ascii(QLatin1String(">\n"));
}

void Writer::element(int indentation, QLatin1String name, QStringView value)
{
    openTag(indentation, name);
    text(value);
    closeTag(name);
}

void Writer::escapedElement(int indentation, QLatin1String name, QStringView value)
{
    openTag(indentation, name);
    escaped(value);
    closeTag(name);
}

void Writer::emptyElement(int indentation, QLatin1String name,
                          std::initializer_list<std::pair<QLatin1String, QStringView>> attributes)
{
    indent(indentation);
    ascii(QLatin1String("<"));
    ascii(name);
    for (const auto& [attribute, value] : attributes) {
        ascii(QLatin1String(" "));
        ascii(attribute);
        ascii(QLatin1String("=\""));
        text(value);
        ascii(QLatin1String("\""));
    }
    ascii(QLatin1String(" />\n"));
}

QByteArray Writer::take()
{
    m_bytes.truncate(m_size);
    m_size = 0;
    return std::move(m_bytes);
}

QString dateText(const QDateTime& date)
{
    return httpDateFormatter().string(date.isValid() ? date : QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
}

} // namespace Wavelore::RSSText
