/*
 * Passes valid links to the desktop and refuses invalid ones.
 */
#include "Platform/Ports/UrlOpener.h"

#include <QDesktopServices>

namespace Platform {

bool DesktopUrlOpener::open(const QUrl& url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace Platform
