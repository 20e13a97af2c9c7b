#pragma once

#include <QWidget>

class QTabWidget;

namespace Platform {
class UrlOpener;
}

namespace Snipwise {

class SponsorCategoryDefaultsSection;

// The sponsor cutter's own settings: the default categories, and the public segment database's
// web site.
class SnipwiseSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SnipwiseSettingsView(Platform::UrlOpener& urls, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    SponsorCategoryDefaultsSection* categories() const { return m_categories; }

private:
    QTabWidget* m_tabs;
    SponsorCategoryDefaultsSection* m_categories;
};

} // namespace Snipwise
