#pragma once

#include <QUrl>
#include <QWidget>

namespace Platform {
class UrlOpener;
class WindowRegistry;
} // namespace Platform

namespace Wavelore {

// The Support tab: the onboarding again, and the public sponsor-segment database's website.
class SupportSettingsView : public QWidget {
    Q_OBJECT
public:
    static const QUrl& sponsorBlockWebsite();

    SupportSettingsView(Platform::WindowRegistry& windows, Platform::UrlOpener& urls, QWidget* parent = nullptr);
};

} // namespace Wavelore
