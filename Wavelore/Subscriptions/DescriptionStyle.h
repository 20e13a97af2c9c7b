#pragma once

#include <QColor>
#include <QString>
#include <QStringView>
#include <QTextCharFormat>
#include <QTextFormat>

#include <optional>

// What the description's reader and writer agree on: the inline styles a description's text
// carries and how they stand in its character formats, and the properties of their own that
// its blocks and pictures carry.
namespace Wavelore::DescriptionStyle {

// How many block quotes a paragraph stands in.
constexpr int kQuoteDepthProperty = QTextFormat::UserProperty + 0x52;
// A picture's alternative text and its width and height as written.
constexpr int kImageAltProperty = QTextFormat::UserProperty + 0x53;
constexpr int kImageWidthProperty = QTextFormat::UserProperty + 0x54;
constexpr int kImageHeightProperty = QTextFormat::UserProperty + 0x55;

struct InlineStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool code = false; // a monospace font
    int vertical = 0; // 1 superscript, -1 subscript
    int sizeAdjustment = 0; // -2 (x-small) to 3 (xx-large), as the named font sizes
    qreal pointSize = 0; // 0 for none
    QString href;
    QColor color;
    QColor background;
    QString family;

    bool operator==(const InlineStyle&) const = default;
};

// A heading's text is bold, and larger the higher its level.
int headingSizeAdjustment(int level);

// The format that shows the style; a link in `linkColor` unless it has a colour of its own.
QTextCharFormat charFormat(const InlineStyle& style, const QColor& linkColor);
// The style a format shows. A link's underline and colour are the link's, not the text's.
InlineStyle inlineStyle(const QTextCharFormat& format);

// A CSS colour: "#rgb", "#rrggbb", "rgb(r, g, b)" or a colour name.
std::optional<QColor> cssColor(QStringView text);
// A named font size ("small", "x-large") as a size adjustment.
std::optional<int> namedFontSize(QStringView name);
QLatin1StringView fontSizeName(int adjustment);

} // namespace Wavelore::DescriptionStyle
