/*
 * Checks the helpers for HTTP dates, durations, slugs, file names, search highlights, snippets and
 * UUID texts. Where Python has the same function, its output is the reference: pythonLines runs a
 * generated script and the results are compared line by line. The other tests use fixed tables,
 * and where a helper falls back to a random name, the shape of the result is checked instead of
 * its value. Much of the input mixes accents, emoji and control characters, because lengths here
 * are counted variously in bytes, UTF-16 units and visible characters.
 */
#include "Wavelore/Support/TextHelpers.h"
#include "Wavelore/Support/UUID+Wavelore.h"

#include "support/TestSupport.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Wavelore;

namespace {

// Capitals only and anchored at both ends, so it tells a random file name from a name that merely
// contains a UUID.
const QRegularExpression kUpperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// Empty parts are skipped, so the newline after the last line adds no entry. A failed run is
// reported but still returns, since GoogleTest's fatal checks need a function without a result;
// callers compare the number of lines before they index into them.
QStringList pythonLines(const QString& script)
{
    const auto result = TestSupport::runProcess(TestSupport::python3(), {QStringLiteral("-c"), script});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(HttpDate, FormatsLikePythonsFormatdateForATableOfInstants)
{
    // Covers times before 1970, the largest signed 32-bit second, two leap days (in 2000 and 2024)
    // and the last second of the year 9999.
    const QList<qint64> instants{0,           1,          951782400,  1700000000, 1709164800,
                                 2147483647,  4102444799, 253402300799, -86400,    -2208988800};
    QStringList arguments;
    for (qint64 instant : instants) {
        arguments << QString::number(instant);
    }
    const QStringList expected = pythonLines(
        QStringLiteral("import email.utils\nfor t in [%1]: print(email.utils.formatdate(t, usegmt=True))")
            .arg(arguments.join(QLatin1Char(','))));
    // Fatal, because the loop below reads expected by the same index.
    ASSERT_EQ(expected.size(), instants.size());
    for (qsizetype i = 0; i < instants.size(); ++i) {
        const QDateTime instant = QDateTime::fromSecsSinceEpoch(instants[i], QTimeZone::utc());
        EXPECT_EQ(httpDateFormatter().string(instant), expected[i]) << instants[i];
        // The same text parses back to the same instant.
        EXPECT_EQ(httpDateFormatter().date(expected[i]), instant) << expected[i].toStdString();
    }
}

TEST(HttpDate, FormatsInGmtWhateverTheTimeZoneOrLocaleAndDropsFractions)
{
    // The default locale belongs to the whole process, so it is saved here and put back before the
    // checks; otherwise later tests would run in German.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Two hours ahead of GMT, so 00:13:20 on the 15th has to come out as 22:13:20 on the 14th,
    // with the weekday of the 14th.
    const QDateTime local = QDateTime(QDate(2023, 11, 15), QTime(0, 13, 20, 999), QTimeZone(7200));
    const QString text = httpDateFormatter().string(local);
    const auto parsed = httpDateFormatter().date(QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT"));
    QLocale::setDefault(saved);
    EXPECT_EQ(text, QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT"));
    // The fraction is cut, not rounded: .999 does not move the text on to 22:13:21.
    EXPECT_EQ(parsed, local.addMSecs(-999));
}

TEST(HttpDate, AnInvalidDateGivesNoText)
{
    // A file time that could not be read, for example.
    EXPECT_EQ(httpDateFormatter().string(QDateTime()), QString());
}

TEST(HttpDate, RejectsOtherFormsAndImpossibleDates)
{
    // The form is fixed to the character: a one-digit day, a numeric offset or a single trailing
    // blank is enough for a refusal. The fields are checked too, so neither 31 November nor hour
    // 24 rolls over.
    const QStringList rejected{
        QStringLiteral("Tuesday, 14-Nov-23 22:13:20 GMT"), // RFC 850
        QStringLiteral("Tue Nov 14 22:13:20 2023"),        // asctime
        QStringLiteral("Tue, 14 Nov 2023 22:13:20 +0000"),
        QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT "),
        QStringLiteral("Tue, 4 Nov 2023 22:13:20 GMT"),
        QStringLiteral("Tue, 31 Nov 2023 22:13:20 GMT"),
        QStringLiteral("Tue, 14 Nov 2023 24:13:20 GMT"),
        QStringLiteral("Tue, 14 Nop 2023 22:13:20 GMT"),
        QStringLiteral("Xyz, 14 Nov 2023 22:13:20 GMT"),
        QStringLiteral("Tue, 14 Nov 2023 22:1a:20 GMT"),
        QString(),
    };
    for (const QString& text : rejected) {
        EXPECT_FALSE(httpDateFormatter().date(text).has_value()) << text.toStdString();
    }
}

TEST(FormattedDuration, RoundsHalvesUpAndSwitchesToHoursAtOneHour)
{
    // Rounding comes before the choice of form: 3599.5 becomes 3600 and is shown as 1:00:00, while
    // 3599.4 stays at 59:59. Hours do not wrap into days, so 360000 seconds are 100 hours.
    // Negative, infinite and NaN values read as 0:00.
    const struct {
        double seconds;
        const char* expected;
    } cases[] = {
        {0, "0:00"},
        {-5, "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {std::nan(""), "0:00"},
        {0.4, "0:00"},
        {59.5, "1:00"},
        {61, "1:01"},
        {3599.4, "59:59"},
        {3599.5, "1:00:00"},
        {3661, "1:01:01"},
        {360000, "100:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formattedDuration(c.seconds), QString::fromUtf8(c.expected)) << c.seconds;
    }
    // Values beyond 64 bits of seconds still give a time text.
    EXPECT_FALSE(formattedDuration(1e300).isEmpty());
}

TEST(MakeSlug, FoldsDiacriticsAndCaseAndJoinsWordsWithDashes)
{
    // A run of characters that are not kept gives a single dash, and none is left at either end: "
    // -- " becomes "-". The sharp s unfolds to two letters.
    const struct {
        const char* title;
        const char* expected;
    } cases[] = {
        {"Café Society", "cafe-society"},
        {"  Hello, World!  ", "hello-world"},
        {"ÀÉÎÕÜ and Ñ", "aeiou-and-n"},
        {"Talk -- 2024 -- Édition", "talk-2024-edition"},
        {"Straße", "strasse"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeSlug(QString::fromUtf8(c.title)), QString::fromUtf8(c.expected)) << c.title;
    }
}

TEST(MakeSlug, FallsBackToARandomSlugWhenNothingIsLeft)
{
    // Japanese letters have no plain Latin form to fold to, so such a title ends up as empty as
    // one made of punctuation.
    const QRegularExpression fallback(QStringLiteral("^feed-[0-9a-f]{8}$"));
    for (const char* title : {"", "!!! ---", "日本語のポッドキャスト"}) {
        EXPECT_TRUE(fallback.match(makeSlug(QString::fromUtf8(title))).hasMatch()) << title;
    }
    // The fallback differs between calls, so that two titles without usable letters do not share
    // one slug.
    EXPECT_NE(makeSlug(QString()), makeSlug(QString()));
}

TEST(TrimmedNonEmpty, TrimsWhiteSpaceAndLineBreaksAndGivesNoneForNothing)
{
    EXPECT_EQ(trimmedNonEmpty(QStringLiteral("  a b \n")), QStringLiteral("a b"));
    EXPECT_FALSE(trimmedNonEmpty(QStringLiteral(" \n\t\r ")).has_value());
    // No-break space, line separator and ideographic space count as white space too.
    EXPECT_FALSE(trimmedNonEmpty(QString::fromUtf8("\u00a0\u2028\u3000")).has_value());
    EXPECT_FALSE(trimmedNonEmpty(QString()).has_value());
    EXPECT_FALSE(trimmedNonEmpty(std::optional<QString>()).has_value());
    EXPECT_EQ(trimmedNonEmpty(std::optional<QString>(QStringLiteral(" x "))), QStringLiteral("x"));
}

TEST(SanitizedFileName, RemovesSeparatorsAndAppendsTheExtension)
{
    // Slashes and colons are removed without a blank in their place, so "Show/Ep" becomes
    // "ShowEp". An extension holding a slash is dropped whole, together with its dot. "." and ".."
    // stand for folders, so they are replaced by a random name, which the table marks with a null
    // pointer.
    const struct {
        const char* base;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"My: Show/Ep", "mp3", "My ShowEp.mp3"},
        {"  Episode 1 \n", "m4a", "Episode 1.m4a"},
        {"Talk", "", "Talk"},
        {"Talk", "a/b", "Talk"},
        {"..", "mp3", nullptr}, // a random name
        {".", "", nullptr},
        {" / : ", "mp3", nullptr},
    };
    for (const auto& c : cases) {
        const QString name = sanitizedFileName(QString::fromUtf8(c.base), QString::fromUtf8(c.extension));
        if (c.expected) {
            EXPECT_EQ(name, QString::fromUtf8(c.expected)) << c.base;
        } else {
            const QString extension = QString::fromUtf8(c.extension);
            // One more than the extension's length, to take off the dot as well.
            const QString stem = extension.isEmpty() ? name : name.chopped(extension.size() + 1);
            EXPECT_TRUE(kUpperUuid.match(stem).hasMatch()) << name.toStdString();
        }
    }
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // NUL becomes a blank in the base, while in the extension it makes the whole extension go, as
    // the last check of this test shows.
    EXPECT_EQ(sanitizedFileName(withNul, QStringLiteral("mp4")), QStringLiteral("a b.mp4"));
    // Titles with tabs or line breaks must not make names the local server refuses; they read as
    // one line.
    EXPECT_EQ(sanitizedFileName(QStringLiteral("Part\t1\r\nof 2\x7f\x1b"), QStringLiteral("mp3")),
              QStringLiteral("Part 1 of 2.mp3"));
    // Nor C1 controls, a surrogate without its pair or U+FFFE and U+FFFF; a pair stays.
    const QString unshowable = QStringLiteral("Ro\u0082ses") + QChar(0xD83C) + QStringLiteral("\u0085and") +
                               QChar(0xDF39) + QStringLiteral("\uFFFE\uFFFF\u2028\U0001F339\u009F");
    // The two lone surrogates are the halves of the same rose that stands at the end. They must
    // vanish singly and not be joined across the text between them. U+0085 and U+2028 break lines,
    // so they leave a blank where the other controls leave nothing.
    EXPECT_EQ(sanitizedFileName(unshowable, QStringLiteral("mp3")), QStringLiteral("Roses and \U0001F339.mp3"));
    // Dots inside a name are fine.
    EXPECT_EQ(sanitizedFileName(QStringLiteral("The End."), QStringLiteral("mp3")), QStringLiteral("The End..mp3"));
    EXPECT_EQ(sanitizedFileName(QStringLiteral("ab"), QStringLiteral("m") + QChar(0)), QStringLiteral("ab"));
}

TEST(SanitizedFileName, CutsLongNamesOnCharacterBoundariesLeavingRoomForSuffixes)
{
    // Characters of one, two, four and three bytes in UTF-8, the last being a letter with its
    // accent; each base takes at least 300 bytes.
    const QStringList bases{
        QString(300, QLatin1Char('a')),
        QString::fromUtf8("é").repeated(150),
        QString::fromUtf8("😀").repeated(90),
        QStringLiteral("x") + QString::fromUtf8("e\u0301").repeated(120),
    };
    for (const QString& base : bases) {
        const QString name = sanitizedFileName(base, QStringLiteral("mp4"));
        const QByteArray bytes = name.toUtf8();
        EXPECT_LE(bytes.size(), kMaxFileNameBytes);
        // The lower bound keeps the cut from taking too much: the largest character here has four
        // bytes, so a name more than eight bytes short of the limit would have lost characters
        // that still fit.
        EXPECT_GT(bytes.size(), kMaxFileNameBytes - 8);
        EXPECT_TRUE(name.endsWith(QStringLiteral(".mp4")));
        // Still valid UTF-8 that reads back to the same text, and a prefix of the original.
        EXPECT_EQ(QString::fromUtf8(bytes), name);
        // Chopping four characters removes ".mp4" and leaves the part cut from the base.
        EXPECT_TRUE(base.startsWith(name.chopped(4)));
        // Room for the longest suffix we append to stored names.
        EXPECT_LT((name + QStringLiteral(".original.mp4.tallyloom.json")).toUtf8().size(), 255);
    }
    // A cut that would leave only "." gives a random name instead.
    const QString dotThenLongCharacter = QStringLiteral(". a") + QString(QChar(0x301)).repeated(150);
    // The letter and its 150 accents are one character of 301 bytes, which cannot be split and so
    // is dropped whole. What remains is ". ", and trimmed that is the "." that may not be a name.
    EXPECT_TRUE(kUpperUuid.match(sanitizedFileName(dotThenLongCharacter, QString())).hasMatch());
    // A combining accent stays with its letter.
    const QString accented = sanitizedFileName(bases[3], QStringLiteral("mp4")).chopped(4);
    // A cut between letter and accent would leave a bare "e" at the end.
    EXPECT_FALSE(accented.endsWith(QLatin1Char('e')));
}

TEST(SanitizedFileNameForPath, TakesTheLastExtensionOrTheDefault)
{
    // Only the last part of the path counts, even with a slash after it. A leading dot starts no
    // extension, and a dot at the very end gives an empty one, so both names get the default
    // appended in full.
    const struct {
        const char* path;
        const char* defaultExtension;
        const char* expected;
    } cases[] = {
        {"notes", "dat", "notes.dat"},
        {"talk.final.m4a", "dat", "talk.final.m4a"},
        {"/home/user/Music/Song: Live.mp3", "dat", "Song Live.mp3"},
        {"relative/folder/", "dat", "folder.dat"},
        {".hidden", "dat", ".hidden.dat"},
        {"name.", "dat", "name..dat"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizedFileNameForPath(QString::fromUtf8(c.path), QString::fromUtf8(c.defaultExtension)),
                  QString::fromUtf8(c.expected))
            << c.path;
    }
    // No usable name is left in these paths, so the part before the extension must be made up and
    // must not be empty.
    for (const char* path : {"/", "", "a/..", "..", "."}) {
        const QString name = sanitizedFileNameForPath(QString::fromUtf8(path), QStringLiteral("dat"));
        EXPECT_TRUE(name.endsWith(QStringLiteral(".dat"))) << path;
        EXPECT_NE(name, QStringLiteral(".dat"));
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
    }
}

TEST(HighlightedMatches, EmphasisesEveryOccurrenceCaseInsensitively)
{
    // The query is trimmed before the search, and the runs keep the text's own spelling: joined
    // together they give back the original.
    const StyledText styled = highlightedMatches(QStringLiteral("Radio and radio"), QStringLiteral(" RADIO "));
    const QList<StyledRun> expected{
        {QStringLiteral("Radio"), true}, {QStringLiteral(" and "), false}, {QStringLiteral("radio"), true}};
    EXPECT_EQ(styled.runs, expected);

    // Matches do not overlap: after "aa" the search goes on behind it, and the single "a" left is
    // plain.
    EXPECT_EQ(highlightedMatches(QStringLiteral("aaa"), QStringLiteral("aa")).runs,
              (QList<StyledRun>{{QStringLiteral("aa"), true}, {QStringLiteral("a"), false}}));
    // A blank query marks nothing but still returns the whole text as one run, whereas an empty
    // text has no runs.
    EXPECT_EQ(highlightedMatches(QStringLiteral("Radio"), QStringLiteral("  ")).runs,
              (QList<StyledRun>{{QStringLiteral("Radio"), false}}));
    EXPECT_TRUE(highlightedMatches(QString(), QStringLiteral("x")).runs.isEmpty());
    // No diacritic folding: "e" does not find "é".
    EXPECT_EQ(highlightedMatches(QString::fromUtf8("café"), QStringLiteral("CAFE")).runs.size(), 1);
}

TEST(MatchSnippet, CountsUserPerceivedCharactersAndMarksCutEnds)
{
    const QString head = QStringLiteral("start of the text ");
    const QString text = head + QStringLiteral("needle\n\n  in\tthe middle") + QString(200, QLatin1Char('z'));
    const qsizetype match = text.indexOf(QStringLiteral("needle"));
    // The match is given by its start and end, here the six letters of "needle", and 80 is the
    // context on either side. Only 18 characters stand before it, so no mark is put in front,
    // while the 200 letters behind are cut. Runs of white space become one blank.
    const QString snippet = matchSnippet(text, match, match + 6, 80);
    EXPECT_TRUE(snippet.startsWith(QStringLiteral("start of the text needle in the middle")));
    EXPECT_TRUE(snippet.endsWith(QChar(0x2026)));

    const QString tail = QString(200, QLatin1Char('y')) + QStringLiteral(" needle end");
    const qsizetype tailMatch = tail.indexOf(QStringLiteral("needle"));
    const QString tailSnippet = matchSnippet(tail, tailMatch, tailMatch + 6, 80);
    EXPECT_TRUE(tailSnippet.startsWith(QChar(0x2026)));
    EXPECT_TRUE(tailSnippet.endsWith(QStringLiteral("needle end")));

    // Two emoji and a letter with a combining accent each count as one character.
    const QString wide = QString::fromUtf8("😀😀e\u0301XY😀😀e\u0301");
    const qsizetype x = wide.indexOf(QLatin1Char('X'));
    // Positions are UTF-16 indexes, but the context counts visible characters. Two before X are an
    // emoji and the accented letter, four units in all; two after it are Y and an emoji.
    EXPECT_EQ(matchSnippet(wide, x, x + 1, 2), QString::fromUtf8("…😀e\u0301XY😀…"));
    EXPECT_EQ(matchSnippet(wide, x, x + 1, 0), QString::fromUtf8("…X…"));
}

TEST(UuidV5, MatchesPythonsUuid5)
{
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), QStringLiteral("example.com")},
        {QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"), QStringLiteral("http://example.com/feed.xml")},
        {QStringLiteral("ead4c236-bf58-58c6-a2c6-a6b28d128cb6"), QStringLiteral("")},
        {QStringLiteral("00000000-0000-0000-0000-000000000000"), QString::fromUtf8("Café 😀 ünïcode")},
    };
    // One script prints all the results. Names travel as hexadecimal UTF-8, so no quote or
    // non-ASCII character can upset the script's text.
    QString script = QStringLiteral("import uuid\n");
    for (const auto& [nameSpace, name] : cases) {
        script += QStringLiteral("print(uuid.uuid5(uuid.UUID('%1'), bytes.fromhex('%2').decode('utf-8')))\n")
                      .arg(nameSpace, QString::fromLatin1(name.toUtf8().toHex()));
    }
    const QStringList expected = pythonLines(script);
    ASSERT_EQ(expected.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QUuid uuid = uuidV5(QUuid::fromString(cases[i].first), cases[i].second);
        // Python hashes the UTF-8 bytes of the name, so the accented case also fixes the encoding
        // that uuidV5 must use.
        EXPECT_EQ(lowercaseUuidText(uuid), expected[i]);
        EXPECT_EQ(uuid.version(), QUuid::Sha1);
        EXPECT_EQ(uuid.variant(), QUuid::DCE);
    }
}

TEST(UuidText, IsUpperCaseAndReadsBack)
{
    const QUuid uuid = QUuid::createUuid();
    EXPECT_TRUE(kUpperUuid.match(uuidText(uuid)).hasMatch());
    EXPECT_EQ(uuidFromText(uuidText(uuid)), uuid);
    EXPECT_EQ(uuidFromText(lowercaseUuidText(uuid)), uuid);
    // The nil UUID is a readable value and equals QUuid(), the same object that Qt gives for text
    // it cannot parse. The optional result is what keeps the two cases apart.
    EXPECT_EQ(uuidFromText(QStringLiteral("00000000-0000-0000-0000-000000000000")), QUuid());
    EXPECT_FALSE(uuidFromText(QStringLiteral("not a uuid")).has_value());
    EXPECT_FALSE(uuidFromText(QString()).has_value());
}
