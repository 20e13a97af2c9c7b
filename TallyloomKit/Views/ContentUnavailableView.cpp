/*
 * Lays out a placeholder for a body without content: a symbol, a title, a description and a row of
 * actions, centred in the space available. The setters can be called again at any time, and the
 * symbol and description take up no room while they have nothing to show. The free functions after
 * the class build header parts and tinted symbols and use no state of the widget.
 */
#include "TallyloomKit/Views/ContentUnavailableView.h"

#include "Platform/Symbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace Tallyloom {

ContentUnavailableView::ContentUnavailableView(QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_title(new QLabel(this)), m_description(new QLabel(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    // This stretch and the one at the end share the spare height equally, which centres the
    // content vertically.
    layout->addStretch(1);
    m_icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_icon);
    QFont titleFont = m_title->font();
    // The title scales with the widget's font: 10 points become 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    // Lets the user select and copy the text, for instance an error message.
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Starts with the description hidden and its colour set, through the same path as later
    // changes.
    setDescription(QString());
    layout->addWidget(m_description);
    m_actions = new QHBoxLayout;
    // Two stretches from the start, so that addAction can place widgets between them and keep the
    // row centred.
    m_actions->addStretch(1);
    m_actions->addStretch(1);
    layout->addSpacing(8);
    layout->addLayout(m_actions);
    layout->addStretch(1);
}

void ContentUnavailableView::setTitle(const QString& title)
{
    m_title->setText(title);
}

void ContentUnavailableView::setSymbol(const QString& symbol)
{
    // The name is kept even when no icon is found for it.
    m_symbol = symbol;
    const QIcon icon = Platform::symbolIcon(symbol);
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(48, 48));
    // A hidden label leaves no gap above the title.
    m_icon->setVisible(!icon.isNull());
}

void ContentUnavailableView::setDescription(const QString& description, const QColor& color)
{
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    QPalette palette = m_description->palette();
    // An invalid colour stands for the placeholder colour. The colour is set on each call, so red
    // from an earlier call does not carry over. The this-> is needed because the local variable
    // hides the method of the same name.
    palette.setColor(QPalette::WindowText, color.isValid() ? color : this->palette().color(QPalette::PlaceholderText));
    m_description->setPalette(palette);
}

void ContentUnavailableView::addAction(QWidget* action)
{
    // Inserts just before the closing stretch. The first action finds 2 items and goes to index 1,
    // the second finds 3 and goes to index 2, so actions appear from left to right in the order
    // they were added.
    m_actions->insertWidget(m_actions->count() - 1, action);
}

QString ContentUnavailableView::title() const
{
    return m_title->text();
}

QString ContentUnavailableView::description() const
{
    return m_description->text();
}

QPushButton* makeSymbolButton(const QString& title, const QString& symbol, QWidget* parent)
{
    auto* button = new QPushButton(Platform::symbolIcon(symbol), title, parent);
    button->setFlat(true);
    // A QIcon does not give back the name passed here, so the name is stored beside it.
    button->setProperty("symbol", symbol);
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
        layout->addWidget(item);
    }
    // Takes up the spare width, which pushes the trailing items to the right edge.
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
        // Returns early because a painter cannot draw on the null pixmap an empty icon would give.
        return {};
    }
    QPixmap pixmap = icon.pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // Fills the pixmap's own rectangle rather than size by size, since an icon may deliver a
    // different number of pixels than asked for.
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
