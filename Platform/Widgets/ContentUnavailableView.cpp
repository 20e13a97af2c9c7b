#include "Platform/Widgets/ContentUnavailableView.h"

#include "Platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Platform {

ContentUnavailableView::ContentUnavailableView(QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_title(new QLabel(this)), m_description(new QLabel(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);

    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setVisible(false);
    column->addWidget(m_icon);

    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont large = m_title->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setBold(true);
    m_title->setFont(large);
    column->addWidget(m_title);

    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setDescription(QString());
    column->addWidget(m_description);

    m_actions = new QHBoxLayout;
    m_actions->addStretch(1);
    m_actions->addStretch(1);
    column->addSpacing(8);
    column->addLayout(m_actions);

    column->addStretch(1);
}

ContentUnavailableView::ContentUnavailableView(const QString& title, const QString& symbol,
                                               const QString& description, QWidget* parent)
    : ContentUnavailableView(parent)
{
    setTitle(title);
    setSymbol(symbol);
    setDescription(description);
}

void ContentUnavailableView::setTitle(const QString& title)
{
    m_title->setText(title);
}

void ContentUnavailableView::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    const QIcon icon = symbolIcon(symbol);
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(48, 48, QIcon::Disabled));
    m_icon->setVisible(!icon.isNull());
}

void ContentUnavailableView::setDescription(const QString& description, const QColor& color)
{
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    QPalette palette = m_description->palette();
    palette.setColor(QPalette::WindowText, color.isValid() ? color : this->palette().color(QPalette::PlaceholderText));
    m_description->setPalette(palette);
}

void ContentUnavailableView::addAction(QWidget* action)
{
    // Between the two stretches, so the actions stay centred.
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

} // namespace Platform
