#pragma once

#include <QComboBox>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

class QFormLayout;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace Wavelore {

// A picker over fixed (stored value, label) options. A stored value that is none of the options
// selects no row and is left as it is.
class OptionPicker : public QComboBox {
    Q_OBJECT
public:
    using Option = std::pair<qint64, QString>;
    OptionPicker(QList<Option> options, QWidget* parent = nullptr);

    void showValue(qint64 value);
    std::optional<qint64> shownValue() const;

Q_SIGNALS:
    // Only for the user's choice, never for showValue.
    void picked(qint64 value);

private:
    QList<Option> m_options;
};

// A grouped form section: a caption above the rows and an optional note below them.
struct FormSection {
    QGroupBox* box = nullptr;
    QFormLayout* rows = nullptr;
    QLabel* footer = nullptr;
};
FormSection makeFormSection(const QString& header, QWidget* parent);
void setFooter(FormSection& section, const QString& text);
// Whether the row holding `field` in any of the sections is shown (true when none holds it).
bool formRowShown(std::initializer_list<QFormLayout*> sections, QWidget& field);

// A tab's page inside a scroll area filling `tab`; the sections go into the returned layout.
QVBoxLayout* makeScrollingPage(QWidget* tab);

// Blocks the controls' signals while a view shows stored values in them.
class SignalBlockers {
public:
    explicit SignalBlockers(std::initializer_list<QObject*> controls);
    ~SignalBlockers();

private:
    QList<QObject*> m_controls;
};

} // namespace Wavelore
