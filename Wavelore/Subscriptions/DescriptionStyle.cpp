/*
 * Translates inline text styles to Qt character formats and back, and turns CSS colours and font
 * size names into the values those styles hold. `charFormat` sets a property only where the style
 * asks for something, so `inlineStyle` can take a missing property as the field's default. The two
 * are a pair: a change to how one expresses links, code or sizes needs the matching change in the
 * other. The size table is searched by name in one direction and by adjustment in the other, so
 * its order matters.
 */
#include "Wavelore/Subscriptions/DescriptionStyle.h"

#include <QFont>

#include <algorithm>
#include <array>

namespace Wavelore::DescriptionStyle {

namespace {

struct NamedSize {
    QLatin1StringView name;
    int adjustment;
};
// Written with the first name of each adjustment.
constexpr std::array<NamedSize, 8> kNamedSizes = {{
    {QLatin1StringView("x-small"), -2},
    {QLatin1StringView("small"), -1},
    {QLatin1StringView("medium"), 0},
    {QLatin1StringView("large"), 1},
    {QLatin1StringView("x-large"), 2},
    {QLatin1StringView("xx-large"), 3},
    {QLatin1StringView("xx-small"), -2},
    {QLatin1StringView("xxx-large"), 3},
}};

// Marks code in both directions: `charFormat` writes this family for code, and `inlineStyle`
// recognises code by it.
const QString kMonospace = QStringLiteral("monospace");

} // namespace

int headingSizeAdjustment(int level)
{
    // Level 1 gives 3, level 4 gives 0 and level 6 gives -2; the clamp holds other levels to the
    // range of the named sizes.
    return std::clamp(4 - level, -2, 3);
}

QTextCharFormat charFormat(const InlineStyle& style, const QColor& linkColor)
{
    QTextCharFormat format;
    if (style.bold) {
        format.setFontWeight(QFont::Bold);
    }
    if (style.italic) {
        format.setFontItalic(true);
    }
    if (style.underline || !style.href.isEmpty()) {
        format.setFontUnderline(true);
    }
    if (style.strikeOut) {
        format.setFontStrikeOut(true);
    }
    // Code wins over a family of its own, as a format's first family is what tells `inlineStyle`
    // that the text is code.
    if (style.code) {
        format.setFontFamilies(QStringList{kMonospace});
    } else if (!style.family.isEmpty()) {
        format.setFontFamilies(QStringList{style.family});
    }
    if (style.vertical != 0) {
        format.setVerticalAlignment(style.vertical > 0 ? QTextCharFormat::AlignSuperScript
                                                       : QTextCharFormat::AlignSubScript);
    }
    if (style.sizeAdjustment != 0) {
        format.setProperty(QTextFormat::FontSizeAdjustment, style.sizeAdjustment);
    }
    if (style.pointSize > 0) {
        format.setFontPointSize(style.pointSize);
    }
    if (!style.href.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(style.href);
        if (!style.color.isValid() && linkColor.isValid()) {
            format.setForeground(linkColor);
        }
    }
    if (style.color.isValid()) {
        format.setForeground(style.color);
    }
    if (style.background.isValid()) {
        format.setBackground(style.background);
    }
    return format;
}

InlineStyle inlineStyle(const QTextCharFormat& format)
{
    InlineStyle style;
    // An anchor without an address is no link, so its underline and colour are read as the text's
    // own.
    const bool link = format.isAnchor() && !format.anchorHref().isEmpty();
    // Text from weight 600 up counts as bold and is written back as `QFont::Bold`.
    style.bold = format.fontWeight() >= QFont::DemiBold;
    style.italic = format.fontItalic();
    style.underline = format.fontUnderline() && !link;
    style.strikeOut = format.fontStrikeOut();
    if (format.hasProperty(QTextFormat::FontFamilies)) {
        style.family = format.fontFamilies().toStringList().value(0);
        style.code = style.family.compare(kMonospace, Qt::CaseInsensitive) == 0;
        // The flag alone stands for the monospace family, so equal code styles compare equal.
        if (style.code) {
            style.family.clear();
        }
    }
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript) {
        style.vertical = 1;
    } else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript) {
        style.vertical = -1;
    }
    // A missing property reads as 0, which already means no adjustment.
    style.sizeAdjustment = format.intProperty(QTextFormat::FontSizeAdjustment);
    if (format.hasProperty(QTextFormat::FontPointSize)) {
        style.pointSize = format.fontPointSize();
    }
    if (link) {
        style.href = format.anchorHref();
    } else if (format.hasProperty(QTextFormat::ForegroundBrush)) {
        style.color = format.foreground().color();
    }
    // An unset brush still reports black as its colour, so only a property that is present may be
    // read.
    if (format.hasProperty(QTextFormat::BackgroundBrush)) {
        style.background = format.background().color();
    }
    return style;
}

std::optional<QColor> cssColor(QStringView text)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1StringView("rgb("), Qt::CaseInsensitive) && text.endsWith(u')')) {
        // Drops the four characters of "rgb(" and the closing bracket: "rgb(1, 2, 3)" has 12
        // characters, and the 7 from position 4 are "1, 2, 3".
        const QList<QStringView> parts = text.mid(4, text.size() - 5).split(u',');
        if (parts.size() != 3) {
            return std::nullopt;
        }
        int channels[3] = {};
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            channels[i] = parts[i].trimmed().toInt(&ok);
            if (!ok) {
                return std::nullopt;
            }
            // Out-of-range channels would make the colour invalid; 300 becomes 255 and -5 becomes
            // 0.
            channels[i] = std::clamp(channels[i], 0, 255);
        }
        return QColor(channels[0], channels[1], channels[2]);
    }
    const QColor color = QColor::fromString(text);
    return color.isValid() ? std::optional<QColor>(color) : std::nullopt;
}

std::optional<int> namedFontSize(QStringView name)
{
    for (const NamedSize& size : kNamedSizes) {
        if (name.compare(size.name, Qt::CaseInsensitive) == 0) {
            return size.adjustment;
        }
    }
    return std::nullopt;
}

QLatin1StringView fontSizeName(int adjustment)
{
    // The first match wins, so -2 gives "x-small" rather than "xx-small", and 3 gives "xx-large".
    for (const NamedSize& size : kNamedSizes) {
        if (size.adjustment == adjustment) {
            return size.name;
        }
    }
    return QLatin1StringView("medium");
}

} // namespace Wavelore::DescriptionStyle
