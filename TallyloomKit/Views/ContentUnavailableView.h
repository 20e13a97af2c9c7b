#pragma once

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace Tallyloom {

// An empty or failed state that fills its space: a large symbol, a title, a description and
// optional actions, centred.
class ContentUnavailableView : public QWidget {
    Q_OBJECT
public:
    explicit ContentUnavailableView(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSymbol(const QString& symbol);
    // Shown as plain text; an invalid colour keeps the secondary text colour.
    void setDescription(const QString& description, const QColor& color = QColor());
    // Adds a widget (a button, a progress indicator) below the description.
    void addAction(QWidget* action);

    QString title() const;
    const QString& symbol() const { return m_symbol; }
    QString description() const;
    QLabel* descriptionLabel() const { return m_description; }

private:
    QString m_symbol;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_description;
    QHBoxLayout* m_actions;
};

// A borderless button showing its title beside its symbol; the symbol is kept as the property
// "symbol" so that tests can read it.
QPushButton* makeSymbolButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);

// A column header: a headline title and the leading items, a flexible space, the trailing items.
QWidget* makeColumnHeader(const QString& title, const QList<QWidget*>& leading, const QList<QWidget*>& trailing,
                          QWidget* parent);
// A symbol drawn in one colour (the theme's symbolic icons are monochrome); a null pixmap when
// the theme lacks the symbol.
QPixmap tintedSymbol(const QString& symbol, const QColor& color, int size);

// A thin line between a header and its body.
QWidget* makeDivider(QWidget* parent);

} // namespace Tallyloom
