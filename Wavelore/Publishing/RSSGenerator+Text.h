#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <QStringConverter>
#include <QStringView>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

// The serialisation pieces of the feed document, shared by the channel and the item writer.
namespace Wavelore::RSSText {

// Builds a document as UTF-8 in one buffer, so a large feed is neither copied nor converted
// again once it is written.
class Writer {
public:
    explicit Writer(qsizetype capacity = 1024);

    // ASCII text as it stands.
    void ascii(QLatin1String text);
    // Text as it stands (already escaped, or known to need no escaping).
    void text(QStringView text);
    // Text with the escaping rule of generated XML, without the characters XML 1.0 forbids.
    void escaped(QStringView text);
    // Text as CDATA sections that read back as the same text.
    void cdata(QStringView text);
    // The same written in pieces: openCDATA, the text's pieces in order, closeCDATA.
    void openCDATA();
    void cdataText(QStringView text);
    void closeCDATA();
    // UTF-8 bytes as they stand (what another writer wrote).
    void utf8(QByteArrayView bytes);
    // `length` UTF-8 bytes that `fill` puts straight into the document; nothing is written when
    // it answers false.
    bool utf8(qsizetype length, const std::function<bool(char*)>& fill);

    // indent spaces, "<name>", the value as it stands, "</name>", a line feed.
    void element(int indent, QLatin1String name, QStringView value);
    // The same with the value escaped.
    void escapedElement(int indent, QLatin1String name, QStringView value);
    // indent spaces, "<name", ` attr="value"` for each attribute in order (values as they
    // stand), " />", a line feed.
    void emptyElement(int indent, QLatin1String name,
                      std::initializer_list<std::pair<QLatin1String, QStringView>> attributes);

    QByteArray take();

private:
    char* room(qsizetype bytes);
    void encode(QStringView text);
    void cdataRun(QStringView run);
    void indent(int count);
    // indent spaces and "<name>"; "</name>" and a line feed.
    void openTag(int indentation, QLatin1String name);
    void closeTag(QLatin1String name);

    QByteArray m_bytes;
    qsizetype m_size = 0;
    // How many "]" (at most two) the CDATA written so far ends with.
    qsizetype m_closingBrackets = 0;
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
};

// The HTTP date text of a feed date; a date that was never set counts as the start of 1970.
QString dateText(const QDateTime& date);

// A stored address as a reader must find it: an absolute URL as its encoded text (a space
// becomes "%20", "é" "%C3%A9"); none for a blank text, a relative one (it would point at the
// local server) or one that makes no URL.
std::optional<QString> absoluteURLText(const std::optional<QString>& text);
// An absolute URL as its encoded text; any other text as it stands.
QString encodedWhereURL(const QString& text);

// Plain text as HTML that a reader shows as exactly that text: "<", ">" and "&" as character
// references, each line break as <br>, the whole a paragraph. Numeric references, because
// some readers decode only those reliably.
QString plainTextAsHTML(QStringView text);
// The same handed out in pieces, in order, so that long text can be written where it goes
// without a whole copy in between.
template <typename Piece> void forEachPlainTextHTMLPiece(QStringView text, Piece&& piece)
{
    piece(QStringView(u"<p>"));
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QStringView replacement;
        const qsizetype at = i;
        switch (text[i].unicode()) {
        case u'<':
            replacement = u"&#60;";
            break;
        case u'>':
            replacement = u"&#62;";
            break;
        case u'&':
            replacement = u"&#38;";
            break;
        case u'\r':
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
            [[fallthrough]];
        case u'\n':
            // The break alone, without the line feed: readers that turn <br> into a line feed
            // would otherwise show two.
            replacement = u"<br>";
            break;
        default:
            continue;
        }
        if (at > runStart) {
            piece(text.sliced(runStart, at - runStart));
        }
        piece(replacement);
        runStart = i + 1;
    }
    if (text.size() > runStart) {
        piece(text.sliced(runStart));
    }
    piece(QStringView(u"</p>"));
}
// Whether a reader taking the text for HTML would show something else ("<", line breaks, "&"
// before a name or number); other text is written as it is.
bool plainTextNeedsHTML(QStringView text);

// The text cut at a word boundary to at most `limit` characters (a hard cut where one word is
// longer than that), without white space at the end.
QString cutAtWord(const QString& text, qsizetype limit);

// The episode type a podcast app accepts (full, trailer or bonus, lower case), from what a
// publisher wrote; none for anything else.
std::optional<QString> itunesEpisodeType(const std::optional<QString>& text);

} // namespace Wavelore::RSSText
