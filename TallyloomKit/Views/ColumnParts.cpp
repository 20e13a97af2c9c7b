/*
 * Builds the small widgets and pixmaps that column views are put together from. The functions keep
 * no state, and what they return belongs to the caller or to the parent passed in.
 */
#include "TallyloomKit/Views/ColumnParts.h"

#include "Platform/Symbols.h"
#include "Platform/Widgets/SymbolButton.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace Tallyloom {

QPushButton* makeSymbolButton(const QString& title, const QString& symbol, QWidget* parent)
{
    QPushButton* button = Platform::symbolButton(title, symbol, parent);
    button->setFlat(true);
    // The title doubles as the object name, so a lookup by name needs exactly the text passed
    // here.
    button->setObjectName(title);
    return button;
}

QWidget* makeColumnHeader(const QString& title, const QList<QWidget*>& leading, const QList<QWidget*>& trailing,
                          QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* label = new QLabel(title, header);
    QFont headline = label->font();
    headline.setBold(true);
    label->setFont(headline);
    layout->addWidget(label);
    for (QWidget* item : leading) {
        // Adding an item to the layout also makes the header its parent, so items may be created
        // without one.
        layout->addWidget(item);
    }
    layout->addStretch(1);
    for (QWidget* item : trailing) {
        layout->addWidget(item);
    }
    return header;
}

QPixmap tintedSymbol(const QString& symbol, const QColor& color, int size)
{
    const QIcon icon = Platform::symbolIcon(symbol);
    if (icon.isNull()) {
        return {};
    }
    QPixmap pixmap = icon.pixmap(size, size);
    QPainter painter(&pixmap);
    // SourceIn keeps the transparency already in the pixmap and replaces only the colour, so a
    // half-transparent edge pixel stays half transparent in the new colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

QWidget* makeDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace Tallyloom
