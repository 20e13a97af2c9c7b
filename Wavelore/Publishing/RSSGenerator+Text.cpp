#include "Wavelore/Publishing/RSSGenerator+Text.h"

#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Publishing/XMLText.h"

#include <QTimeZone>
#include <QUrl>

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

void Writer::utf8(QByteArrayView bytes)
{
    std::memcpy(room(bytes.size()), bytes.data(), static_cast<size_t>(bytes.size()));
    m_size += bytes.size();
}

bool Writer::utf8(qsizetype length, const std::function<bool(char*)>& fill)
{
    if (!fill(room(length))) {
        return false;
    }
    m_size += length;
    return true;
}

void Writer::text(QStringView text)
{
    // The encoder asks room for the longest UTF-8 a text could become (three bytes a unit), so
    // long text goes in slices: the document then grows by what the text is, not three times it.
    constexpr qsizetype kSlice = 16 * 1024;
    while (text.size() > kSlice) {
        qsizetype length = kSlice;
        // Never between the halves of a pair, which the encoder would read as two lone halves.
        if (text[length - 1].isHighSurrogate()) {
            --length;
        }
        encode(text.first(length));
        text = text.sliced(length);
    }
    encode(text);
}

void Writer::encode(QStringView text)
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
    openCDATA();
    cdataText(text);
    closeCDATA();
}

void Writer::openCDATA()
{
    ascii(QLatin1String("<![CDATA["));
    m_closingBrackets = 0;
}

void Writer::cdataText(QStringView text)
{
    // Forbidden characters go first: dropping one could otherwise join a new "]]>". The text is
    // written as it is read, never copied whole, however long it is.
    forEachXmlPiece(
        text, false, [this](QStringView run) { cdataRun(run); }, [](QLatin1String) {});
}

void Writer::cdataRun(QStringView run)
{
    // Every "]]>" closes the section and opens the next, so the text reads back unchanged: the
    // next section begins before its ">". The brackets before a ">" may have come in an
    // earlier piece of the text.
    qsizetype from = 0;
    for (qsizetype at = run.indexOf(u'>'); at >= 0; at = run.indexOf(u'>', at + 1)) {
        const bool closes = at >= 2 ? run[at - 1] == u']' && run[at - 2] == u']'
                            : at == 1 ? run[0] == u']' && m_closingBrackets >= 1
                                      : m_closingBrackets >= 2;
        if (closes) {
            text(run.sliced(from, at - from));
            ascii(QLatin1String("]]><![CDATA["));
            from = at;
        }
    }
    text(run.sliced(from));
    qsizetype brackets = 0;
    while (brackets < 2 && brackets < run.size() && run[run.size() - 1 - brackets] == u']') {
        ++brackets;
    }
    m_closingBrackets = brackets == run.size() ? std::min<qsizetype>(2, m_closingBrackets + brackets) : brackets;
}

void Writer::closeCDATA()
{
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

std::optional<QString> absoluteURLText(const std::optional<QString>& text)
{
    const std::optional<QString> trimmed = trimmedNonEmpty(text);
    if (!trimmed) {
        return std::nullopt;
    }
    const QUrl url(*trimmed);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url.toString(QUrl::FullyEncoded);
}

QString encodedWhereURL(const QString& text)
{
    return absoluteURLText(text).value_or(text);
}

bool plainTextNeedsHTML(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'<' || c == u'\n' || c == u'\r') {
            return true;
        }
        // A lone "&" reads as itself; one before a name or number may read as a character.
        if (c == u'&' && i + 1 < text.size() && (text[i + 1].isLetterOrNumber() || text[i + 1] == u'#')) {
            return true;
        }
    }
    return false;
}

QString plainTextAsHTML(QStringView text)
{
    QString html;
    html.reserve(text.size() + text.size() / 4 + 8);
    forEachPlainTextHTMLPiece(text, [&html](QStringView piece) { html += piece; });
    return html;
}

QString cutAtWord(const QString& text, qsizetype limit)
{
    QString cut = text.trimmed();
    if (cut.size() <= limit) {
        return cut;
    }
    qsizetype end = limit;
    // A surrogate pair is one character: never cut between its halves.
    if (cut[end - 1].isHighSurrogate()) {
        --end;
    }
    if (!cut[end].isSpace()) {
        for (qsizetype at = end - 1; at > 0; --at) {
            if (cut[at].isSpace()) {
                end = at;
                break;
            }
        }
    }
    cut.truncate(end);
    return cut.trimmed();
}

std::optional<QString> itunesEpisodeType(const std::optional<QString>& text)
{
    const std::optional<QString> trimmed = trimmedNonEmpty(text);
    if (!trimmed) {
        return std::nullopt;
    }
    const QString type = trimmed->toLower();
    if (type == QLatin1String("full") || type == QLatin1String("trailer") || type == QLatin1String("bonus")) {
        return type;
    }
    return std::nullopt;
}

} // namespace Wavelore::RSSText
