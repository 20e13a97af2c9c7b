#pragma once

#include <QString>
#include <QTextDocument>

#include <memory>
#include <optional>

namespace Wavelore {

class Episode;

// A rich-text document for episode descriptions that never loads a resource: pictures, style
// sheets and anything else a description names (web or local file) stay out. Descriptions come
// from publishers' feeds, so they must not make the program fetch or read anything.
class DescriptionDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit DescriptionDocument(QObject* parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// What the episode editor starts from, taken on the main thread: the stored HTML of its feed item
// when there is more than white space in it, else the plain description.
struct DescriptionSource {
    // As stored; a document is made from it trimmed.
    std::optional<QString> html;
    QString plain;
    // The length of the text the document is made from.
    qsizetype length() const { return html ? html->size() : plain.size(); }
};
DescriptionSource descriptionSource(const Episode& episode);
// The episode's source when it is its podcast item's HTML; none when it is the plain notes. Reads
// no notes, so it never waits on the store.
std::optional<DescriptionSource> htmlDescriptionSource(const Episode& episode);
// The styled text of that source. Any thread: the document belongs to the thread that made it.
std::unique_ptr<QTextDocument> descriptionDocument(const DescriptionSource& source);

// Whether the text has a UTF-8 form: UTF-16 with a lone surrogate has none.
bool encodesAsUTF8(QStringView text);

// The styled text the episode editor starts from (descriptionDocument of descriptionSource).
// Main thread.
std::unique_ptr<QTextDocument> descriptionAttributedString(const Episode& episode);

// The HTML as styled text; the text itself, unstyled, when it cannot be encoded as UTF-8.
std::unique_ptr<QTextDocument> attributedStringFromHTML(const QString& html);

// The edited text as an HTML fragment (the inside of the body), trimmed; none when empty.
std::optional<QString> htmlFromAttributedString(const QTextDocument& document);

// What lies between the opening body tag and the first "</body>", trimmed; the document
// unchanged when either tag is missing.
QString htmlBodyContent(const QString& document);

} // namespace Wavelore
