/*
 * Builds a centred column of an icon in its disabled look, a bold title and a wrapped description;
 * the labels hold the two texts, and the getters read them back from there.
 */
#include "Platform/Widgets/ContentUnavailableView.h"

#include "Platform/Symbols.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Platform {

ContentUnavailableView::ContentUnavailableView(const QString& title, const QString& symbol,
                                               const QString& description, QWidget* parent)
    : QWidget(parent), m_symbol(symbol)
{
    auto* column = new QVBoxLayout(this);
    // This stretch and the equal one at the end share the spare height, which keeps the content in
    // the vertical middle.
    column->addStretch(1);

    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolIcon(symbol).pixmap(48, 48, QIcon::Disabled));
    column->addWidget(icon);

    m_title = new QLabel(title, this);
    // Without this, QLabel would guess the format and render a title that looks like HTML as
    // markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont large = m_title->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setBold(true);
    m_title->setFont(large);
    column->addWidget(m_title);

    m_description = new QLabel(description, this);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_description);

    column->addStretch(1);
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
