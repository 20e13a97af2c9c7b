/*
 * Builds two small ready-made widgets, an empty-state column and a horizontal rule, and returns
 * each as a raw pointer that belongs to the given parent, or to the caller when the parent is
 * null.
 */
#include "Wavelore/Views/Shared/Placeholder.h"

#include "Platform/Symbols.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace Wavelore {

QWidget* makePlaceholder(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setProperty("symbol", symbol);
    auto* layout = new QVBoxLayout(widget);
    // This stretch and the one after the text share the spare height equally, which keeps the
    // block centred vertically.
    layout->addStretch();
    auto* icon = new QLabel(widget);
    icon->setPixmap(Platform::symbolIcon(symbol).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    // Disabled only for the muted look a disabled label is drawn with.
    icon->setEnabled(false);
    layout->addWidget(icon);
    auto* heading = new QLabel(title, widget);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    // Plain text, so markup in a title is shown as written, not interpreted.
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.4);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* text = new QLabel(description, widget);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setEnabled(false);
    layout->addWidget(text);
    layout->addStretch();
    return widget;
}

QFrame* makeDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace Wavelore
