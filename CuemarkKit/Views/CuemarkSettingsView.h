#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QTabWidget;

namespace Cuemark {

// A small panel listing the chapter editor's keys. It keeps no settings.
class CuemarkSettingsView : public QWidget {
    Q_OBJECT
public:
    struct ShortcutRow {
        QString title;
        QString keys;
    };

    explicit CuemarkSettingsView(QWidget* parent = nullptr);

    static QList<ShortcutRow> shortcutRows();

    QTabWidget* tabs() const { return m_tabs; }

private:
    QTabWidget* m_tabs;
};

} // namespace Cuemark
