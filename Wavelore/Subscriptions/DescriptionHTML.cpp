#include "Wavelore/Subscriptions/DescriptionHTML.h"

#include "Wavelore/Models/Episode.h"
#include "Wavelore/Models/RSSItemMetadata.h"
#include "Wavelore/Support/TextHelpers.h"

#include <QImage>
#include <QVariant>

namespace Wavelore {

bool encodesAsUTF8(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) {
                return false;
            }
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

namespace {

std::unique_ptr<QTextDocument> plainDocument(const QString& text)
{
    auto document = std::make_unique<DescriptionDocument>();
    document->setPlainText(text);
    return document;
}

} // namespace

DescriptionDocument::DescriptionDocument(QObject* parent) : QTextDocument(parent)
{
    // Keeps a process-wide default provider from answering for this document; every name
    // then goes to loadResource.
    setResourceProvider([](const QUrl&) { return QVariant(); });
}

QVariant DescriptionDocument::loadResource(int type, const QUrl&)
{
    // A picture must be answered with a real image: for a missing one the layout would read a
    // plain path from disk itself.
    if (type == QTextDocument::ImageResource) {
        QImage placeholder(1, 1, QImage::Format_ARGB32);
        placeholder.fill(Qt::transparent);
        return placeholder;
    }
    return QVariant();
}

std::optional<DescriptionSource> htmlDescriptionSource(const Episode& episode)
{
    if (const RSSItemMetadata* metadata = episode.rssMetadata()) {
        // Only looked at here: a trimmed copy of megabytes would be made on the main thread.
        const std::optional<QString>& html = metadata->htmlDescription();
        if (html && !QStringView(*html).trimmed().isEmpty()) {
            return DescriptionSource{html, QString()};
        }
    }
    return std::nullopt;
}

DescriptionSource descriptionSource(const Episode& episode)
{
    if (std::optional<DescriptionSource> html = htmlDescriptionSource(episode)) {
        return std::move(*html);
    }
    return {std::nullopt, episode.episodeDescription()};
}

std::unique_ptr<QTextDocument> descriptionDocument(const DescriptionSource& source)
{
    return source.html ? attributedStringFromHTML(source.html->trimmed()) : plainDocument(source.plain);
}

std::unique_ptr<QTextDocument> descriptionAttributedString(const Episode& episode)
{
    return descriptionDocument(descriptionSource(episode));
}

std::unique_ptr<QTextDocument> attributedStringFromHTML(const QString& html)
{
    if (!encodesAsUTF8(html)) {
        return plainDocument(html);
    }
    auto document = std::make_unique<DescriptionDocument>();
    document->setHtml(html);
    return document;
}

std::optional<QString> htmlFromAttributedString(const QTextDocument& document)
{
    if (document.isEmpty()) {
        return std::nullopt;
    }
    const QString html = document.toHtml();
    if (!encodesAsUTF8(html)) {
        return trimmedNonEmpty(document.toPlainText());
    }
    return trimmedNonEmpty(htmlBodyContent(html));
}

QString htmlBodyContent(const QString& document)
{
    const qsizetype open = document.indexOf(QLatin1StringView("<body"), 0, Qt::CaseInsensitive);
    if (open < 0) {
        return document;
    }
    const qsizetype openEnd = document.indexOf(u'>', open + 5);
    if (openEnd < 0) {
        return document;
    }
    const qsizetype close = document.indexOf(QLatin1StringView("</body>"), 0, Qt::CaseInsensitive);
    if (close < 0) {
        return document;
    }
    const qsizetype start = openEnd + 1;
    // A "</body>" before the end of the opening tag leaves nothing between them.
    return close <= start ? QString() : document.mid(start, close - start).trimmed();
}

} // namespace Wavelore
