#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace Brindle {

// A symbol followed by a text, both tinted in one colour.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    explicit SymbolLabel(QWidget* parent = nullptr);

    void set(const QString& text, const QString& symbol, const QColor& color);
    QString text() const;
    const QString& symbol() const { return m_symbol; }
    const QColor& color() const { return m_color; }

private:
    QLabel* m_icon;
    QLabel* m_text;
    QString m_symbol;
    QColor m_color;
};

} // namespace Brindle
