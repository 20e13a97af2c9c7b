#pragma once

#include <QString>
#include <QToolButton>

#include <functional>

namespace Brindle {

// A small borderless button that shows only its symbol; the title is its tooltip and its
// accessible name. When the icon theme lacks the symbol it shows its short title (the title when
// it has none) instead, so a row of such buttons stays about as narrow as its symbols.
class IconButton : public QToolButton {
    Q_OBJECT
public:
    IconButton(const QString& title, const QString& systemImage, bool disabled, std::function<void()> action,
               QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    const QString& systemImage() const { return m_systemImage; }
    void setTitle(const QString& title);
    void setShortTitle(const QString& shortTitle);
    void setSystemImage(const QString& systemImage);
    // At least this wide, and never narrower than its symbol (or its title) needs.
    void setLeastWidth(int width);

    QSize sizeHint() const override;

private:
    void applyIcon();

    QString m_title;
    QString m_shortTitle;
    QString m_systemImage;
    int m_leastWidth = 0;
};

} // namespace Brindle
