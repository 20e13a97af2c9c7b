#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace Platform {

// What a pane shows when it has nothing to show: a large symbol, a title and a line that
// says what to do, centred in the whole pane.
class ContentUnavailableView : public QWidget {
    Q_OBJECT
public:
    ContentUnavailableView(const QString& title, const QString& symbol, const QString& description,
                           QWidget* parent = nullptr);

    QString title() const;
    const QString& symbol() const { return m_symbol; }
    QString description() const;

private:
    QString m_symbol;
    QLabel* m_title;
    QLabel* m_description;
};

} // namespace Platform
