#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace Platform {

// What a pane shows when it has nothing to show: a large symbol, a title, a line that says what
// to do and optional actions, centred in the whole pane. Panes whose state changes (empty,
// failed, working) keep one and change its texts.
class ContentUnavailableView : public QWidget {
    Q_OBJECT
public:
    explicit ContentUnavailableView(QWidget* parent = nullptr);
    ContentUnavailableView(const QString& title, const QString& symbol, const QString& description,
                           QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // A symbol the theme lacks hides the symbol rather than leaving an empty gap.
    void setSymbol(const QString& symbol);
    // Shown as plain text, hidden while empty; an invalid colour keeps the secondary text colour.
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

} // namespace Platform
