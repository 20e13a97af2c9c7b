#include "Platform/Symbols.h"
#include "Platform/TintedSymbol.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// The stock theme of a Debian desktop, Adwaita (with hicolor beneath it), as the program sets it
// up at start, for one test; the theme before is put back afterwards.
class StockTheme {
public:
    StockTheme() : m_theme(QIcon::themeName())
    {
        Platform::useFallbackIconTheme();
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    ~StockTheme() { QIcon::setThemeName(m_theme); }

private:
    QString m_theme;
};

// Whether the picture has a pixel that is not wholly transparent.
bool drawsSomething(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Every symbol the views name draws as an icon on a stock Debian desktop, shipped with the
// program where the theme lacks it, so no button or card shows an empty square; tinted (as the
// onboarding's cards and the window's hints draw them) it still draws.
TEST(Symbols, EverySymbolDrawsAnIconUnderTheStockTheme)
{
    const StockTheme stock;
    const QStringList symbols = Platform::knownSymbols();
    ASSERT_FALSE(symbols.isEmpty());
    for (const QString& symbol : symbols) {
        SCOPED_TRACE(symbol.toStdString() + " (" + Platform::freedesktopIconName(symbol).toStdString() + ")");
        const QIcon icon = Platform::symbolIcon(symbol);
        ASSERT_FALSE(icon.isNull()) << "no icon";
        EXPECT_TRUE(drawsSomething(icon.pixmap(QSize(24, 24)))) << "the icon draws nothing";
        EXPECT_TRUE(drawsSomething(Platform::tintedSymbol(symbol, QSize(40, 40), QColor(88, 86, 214), 1.0)))
            << "the tinted symbol draws nothing";
    }
    EXPECT_TRUE(Platform::symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}
