#include "Wavelore/Subscriptions/OPML.h"

#include "Wavelore/Publishing/XMLText.h"
#include "Wavelore/Subscriptions/FeedEncodings.h"
#include "Wavelore/Support/TextHelpers.h"

#include <QXmlStreamReader>

namespace Wavelore {

QString OPMLWriter::outlineLine(const OPMLEntry& entry)
{
    return QStringLiteral("      <outline type=\"rss\" text=\"%1\" xmlUrl=\"%2\"/>")
        .arg(xmlEscaped(entry.title), xmlEscaped(entry.url.toString(QUrl::FullyEncoded)));
}

QString OPMLWriter::document(const QList<OPMLEntry>& entries, const QString& title)
{
    QStringList lines;
    lines.reserve(entries.size());
    for (const OPMLEntry& entry : entries) {
        lines.append(outlineLine(entry));
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<opml version=\"1.0\">\n"
                          "  <head><title>%1</title></head>\n"
                          "  <body>\n"
                          "    <outline text=\"feeds\">\n"
                          "%2\n"
                          "    </outline>\n"
                          "  </body>\n"
                          "</opml>")
        .arg(xmlEscaped(title), lines.join(QLatin1Char('\n')));
}

void OPMLParser::parse(const QByteArray& data)
{
    QXmlStreamReader reader;
    // A list is read in the encoding a feed would be read in (FeedEncodings::documentText): a
    // byte-order mark, or UTF-16 without one, whatever the declaration names; a declaration that
    // reads as ASCII is in no UTF-16, as with lists that tools built as text in memory and saved
    // in UTF-8 under "utf-16". Blanks before the declaration, which some programs write, are no
    // reason to read no feed. Lists under a label the web does not know go to the reader as they
    // are.
    if (std::optional<QString> text = FeedEncodings::documentText(data)) {
        qsizetype blanks = 0;
        while (blanks < text->size() && text->at(blanks).isSpace()) {
            ++blanks;
        }
        if (QStringView(*text).sliced(blanks).startsWith(QLatin1StringView("<?xml"))) {
            text->remove(0, blanks);
        }
        reader.addData(*text);
    } else {
        reader.addData(data);
    }
    // Names are compared as written: a prefixed "x:outline" is another element.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.qualifiedName() != QLatin1StringView("outline")) {
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        const std::optional<QString> urlText = trimmedNonEmpty(attributes.value(QStringLiteral("xmlUrl")).toString());
        if (!urlText) {
            continue;
        }
        const QUrl url(*urlText, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Only web feeds are ever fetched: a list must not point the program at local files or
        // other kinds of address.
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))) {
            continue;
        }
        std::optional<QString> title = trimmedNonEmpty(attributes.value(QStringLiteral("text")).toString());
        if (!title) {
            title = trimmedNonEmpty(attributes.value(QStringLiteral("title")).toString());
        }
        m_entries.append(OPMLEntry{title.value_or(*urlText), url});
    }
}

} // namespace Wavelore
