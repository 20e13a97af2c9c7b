#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;

namespace Wavelore {

// The Shortcuts tab: a read-only card of the main commands' keys, in three sections. The texts
// are read from the program's own actions, so the card always shows what the menus do.
class ShortcutsSettingsView : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString section;
        QString title;
    };
    // The commands listed, in order.
    static const QList<Row>& rows();
    // The program's actions (usually the main window's menu actions); asked each time the tab
    // is shown.
    using ActionSource = std::function<QList<QAction*>()>;

    explicit ShortcutsSettingsView(ActionSource actions = {}, QWidget* parent = nullptr);

    // The action that carries a command: the one whose text, without mnemonics and a trailing
    // ellipsis, is the title; the delete command carries a count in its title.
    static QAction* actionForCommand(const QList<QAction*>& actions, const QString& title);
    // The key text shown for each row, in order ("" when no action carries the command).
    QStringList shortcutTexts() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    ActionSource m_actions;
    QList<QLabel*> m_values;
};

} // namespace Wavelore
