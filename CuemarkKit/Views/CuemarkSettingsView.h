#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

class QTabWidget;

namespace Platform {
class UrlOpener;
}

namespace Cuemark {

// A small panel of the chapter editor's keys and the support links. It keeps no settings.
class CuemarkSettingsView : public QWidget {
    Q_OBJECT
public:
    struct ShortcutRow {
        QString title;
        QString keys;
    };
    struct SupportLink {
        QString label;
        QString symbol;
        QUrl destination;
    };

    explicit CuemarkSettingsView(Platform::UrlOpener& urls, QWidget* parent = nullptr);

    static QList<ShortcutRow> shortcutRows();
    static QList<SupportLink> supportLinks();

    QTabWidget* tabs() const { return m_tabs; }
    // What a link row does when clicked.
    void openLink(int index);

private:
    Platform::UrlOpener& m_urls;
    QTabWidget* m_tabs;
};

} // namespace Cuemark
