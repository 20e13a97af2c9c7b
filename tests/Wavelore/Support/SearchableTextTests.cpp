#include "Wavelore/Support/SearchableText.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace Wavelore;

namespace {

// The containment test as the search defined it before texts were kept in searchable form: the
// whole text lowered under the locale, or Qt's case-insensitive comparison.
bool containsByLowering(const QString& text, const QString& query, const QLocale& locale)
{
    if (query.isEmpty()) {
        return false;
    }
    return locale.toLower(text).contains(locale.toLower(query)) || text.contains(query, Qt::CaseInsensitive);
}

} // namespace

// The kept form answers exactly as lowering the whole text at every search did, for texts of
// Latin-1 characters (kept in one byte each) and of others (kept as UTF-16), across the locale's
// special cases and a match that falls on the second byte of a UTF-16 character.
TEST(SearchableText, AnswersAsLoweringTheWholeTextDid)
{
    struct Case {
        const char* locale;
        QString text;
        QString query;
    };
    const QString cyrillic = QStringLiteral("Привет, МИР и всё остальное");
    const std::vector<Case> cases{
        {"en_US", QStringLiteral("We talk about LATHES and chucks"), QStringLiteral("lathe")},
        {"en_US", QStringLiteral("We talk about lathes"), QStringLiteral("LATHE")},
        {"en_US", QStringLiteral("We talk about lathes"), QStringLiteral("spindle")},
        {"en_US", QStringLiteral("Über Straßen"), QStringLiteral("über")},
        {"en_US", QStringLiteral("Über Straßen"), QStringLiteral("STRASSEN")},
        {"en_US", QStringLiteral("Über Straßen"), QStringLiteral("STRAßEN")},
        {"en_US", QStringLiteral("café"), QStringLiteral("CAFÉ")},
        {"en_US", cyrillic, QStringLiteral("мир")},
        {"en_US", cyrillic, QStringLiteral("ВСЁ")},
        {"en_US", cyrillic, QStringLiteral("peace")},
        {"en_US", QStringLiteral("plain text"), QStringLiteral("мир")},
        {"en_US", QStringLiteral("ΟΔΟΣ and more"), QStringLiteral("οδος")},
        {"en_US", QStringLiteral("ΟΔΟΣ and more"), QStringLiteral("οδοσ")},
        {"en_US", QStringLiteral("the long ſ of old print"), QStringLiteral("long s")},
        {"tr_TR", QStringLiteral("İSTANBUL and IRMAK"), QStringLiteral("istanbul")},
        {"tr_TR", QStringLiteral("İSTANBUL and IRMAK"), QStringLiteral("ırmak")},
        {"tr_TR", QStringLiteral("İSTANBUL and IRMAK"), QStringLiteral("irmak")},
        {"en_US", QStringLiteral("emoji 😀 here"), QStringLiteral("😀 HERE")},
        {"en_US", QStringLiteral("\u0100\u0101x"), QStringLiteral("\u0101\u0101X")},
        {"en_US", QStringLiteral("anything"), QString()},
        {"en_US", QString(), QStringLiteral("a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1: \"%2\" in \"%3\"").arg(QString::fromLatin1(c.locale), c.query, c.text)
                         .toStdString());
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(SearchableText(c.text, locale).contains(SearchQuery(c.query, locale)),
                  containsByLowering(c.text, c.query, locale));
    }
}

// The bytes of a wide text are searched at character boundaries only: a character whose UTF-16
// bytes occur straddling two characters of the text is not found there, but is where it stands.
TEST(SearchableText, AWideTextIsSearchedAtCharacterBoundariesOnly)
{
    const QLocale locale(QStringLiteral("en_US"));
    // U+012D U+016D are the bytes 2D 01 6D 01; the middle two, 01 6D, are U+6D01.
    const QString text = QString(QChar(0x012D)) + QChar(0x016D);
    EXPECT_FALSE(SearchableText(text, locale).contains(SearchQuery(QString(QChar(0x6D01)), locale)));
    EXPECT_TRUE(SearchableText(text + QChar(0x6D01), locale).contains(SearchQuery(QString(QChar(0x6D01)), locale)));
}
