// HTML to plain text and entity decoding. Every step is one pass over the text that finds its
// anchor character ("<", "&") with a vectorised search and copies the runs between matches in
// bulk, so each step is linear and a text without markup is returned without a copy.
#include "Wavelore/Subscriptions/RSSText.h"

#include "Wavelore/Subscriptions/TextScanning.h"

#include <array>

namespace Wavelore {

using namespace TextScanning;

namespace {

// What a step found at one anchor: the end of the match (after it) and its replacement; an end
// of -1 means no match here, and `stop` that no later anchor can match either.
struct Match {
    qsizetype end = -1;
    QStringView replacement;
    bool stop = false;

    static Match none() { return {}; }
    static Match finished() { return {-1, {}, true}; }
};

// Walks the anchors of a text left to right, replacing what `match` finds; the text itself
// (shared, not copied) when nothing matches.
template<typename Matcher>
QString replaceAtAnchors(const QString& text, QChar anchor, Matcher match)
{
    const QStringView view(text);
    qsizetype at = view.indexOf(anchor);
    QString out;
    bool changed = false;
    qsizetype copied = 0;
    while (at >= 0) {
        const Match found = match(view, at);
        if (found.stop) {
            break;
        }
        if (found.end < 0) {
            at = view.indexOf(anchor, at + 1);
            continue;
        }
        if (!changed) {
            out.reserve(text.size());
            changed = true;
        }
        out.append(view.mid(copied, at - copied));
        out.append(found.replacement);
        copied = found.end;
        at = found.end < view.size() ? view.indexOf(anchor, found.end) : -1;
    }
    if (!changed) {
        return text;
    }
    out.append(view.mid(copied));
    return out;
}

// The first `word` (lower case, starting with "<") at or after `from`, in any case; -1 when none.
qsizetype findTag(QStringView text, qsizetype from, QLatin1StringView word)
{
    for (qsizetype at = text.indexOf(u'<', from); at >= 0; at = text.indexOf(u'<', at + 1)) {
        if (matchesAt(text, at + 1, word.mid(1))) {
            return at;
        }
    }
    return -1;
}

// "<script" up to the nearest following "</script>" (and the same for style), removed.
QString removeBlocks(const QString& text, QLatin1StringView open, QLatin1StringView close)
{
    return replaceAtAnchors(text, u'<', [&](QStringView view, qsizetype at) {
        if (!matchesAt(view, at + 1, open.mid(1))) {
            return Match::none();
        }
        const qsizetype end = findTag(view, at + open.size(), close);
        return end < 0 ? Match::finished() : Match{end + close.size(), {}, false};
    });
}

// "<name", blanks, an optional "/", then ">".
QString replaceEmptyTag(const QString& text, QLatin1StringView name, QStringView replacement)
{
    return replaceAtAnchors(text, u'<', [&](QStringView view, qsizetype at) {
        if (!matchesAt(view, at + 1, name)) {
            return Match::none();
        }
        qsizetype i = at + 1 + name.size();
        while (i < view.size() && view[i].isSpace()) {
            ++i;
        }
        if (i < view.size() && view[i] == u'/') {
            ++i;
        }
        return i < view.size() && view[i] == u'>' ? Match{i + 1, replacement, false} : Match::none();
    });
}

// "<li" and anything up to the next ">".
QString replaceListItemOpenings(const QString& text)
{
    return replaceAtAnchors(text, u'<', [](QStringView view, qsizetype at) {
        if (!matchesAt(view, at + 1, QLatin1StringView("li"))) {
            return Match::none();
        }
        const qsizetype close = view.indexOf(u'>', at + 3);
        return close < 0 ? Match::finished() : Match{close + 1, u"\u2022 ", false};
    });
}

QString replaceListItemClosings(const QString& text)
{
    return replaceAtAnchors(text, u'<', [](QStringView view, qsizetype at) {
        return matchesAt(view, at + 1, QLatin1StringView("/li>")) ? Match{at + 5, u"\n", false} : Match::none();
    });
}

bool isBlockClosingName(QStringView name)
{
    static const std::array<QLatin1StringView, 11> names = {
        QLatin1StringView("p"),       QLatin1StringView("div"),    QLatin1StringView("section"),
        QLatin1StringView("article"), QLatin1StringView("header"), QLatin1StringView("footer"),
        QLatin1StringView("ul"),      QLatin1StringView("ol"),     QLatin1StringView("blockquote"),
        QLatin1StringView("pre"),     QLatin1StringView("tr")};
    if (name.size() == 2 && (name[0] == u'h' || name[0] == u'H') && name[1] >= u'1' && name[1] <= u'6') {
        return true;
    }
    for (const auto& candidate : names) {
        if (name.size() == candidate.size() && matchesAt(name, 0, candidate)) {
            return true;
        }
    }
    return false;
}

// "</p>", "</div>", "</h2>" and the other block ends.
QString replaceBlockClosings(const QString& text)
{
    return replaceAtAnchors(text, u'<', [](QStringView view, qsizetype at) {
        if (at + 1 >= view.size() || view[at + 1] != u'/') {
            return Match::none();
        }
        // The longest name is "blockquote": its ">" comes within 11 characters.
        const qsizetype close = view.mid(0, std::min(view.size(), at + 13)).indexOf(u'>', at + 2);
        if (close > at + 2 && isBlockClosingName(view.mid(at + 2, close - at - 2))) {
            return Match{close + 1, u"\n\n", false};
        }
        return Match::none();
    });
}

// "<", at least one character that is not ">", then ">".
QString removeTags(const QString& text)
{
    return replaceAtAnchors(text, u'<', [](QStringView view, qsizetype at) {
        if (at + 1 >= view.size() || view[at + 1] == u'>') {
            return Match::none();
        }
        const qsizetype close = view.indexOf(u'>', at + 1);
        return close < 0 ? Match::finished() : Match{close + 1, {}, false};
    });
}

// Runs of blanks and tabs become one blank, blanks before a line break go, and more than two
// line breaks in a row become two; then the ends are trimmed. One pass doing what the three
// replacements do one after the other.
QString tidyWhiteSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    int newlines = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t') {
            qsizetype j = i;
            while (j < n && (text[j] == u' ' || text[j] == u'\t')) {
                ++j;
            }
            if (j >= n || text[j] != u'\n') {
                out.append(u' ');
                newlines = 0;
            }
            i = j;
            continue;
        }
        if (c == u'\n') {
            if (newlines < 2) {
                out.append(c);
            }
            ++newlines;
            ++i;
            continue;
        }
        // Copy the run up to the next blank, tab or line break in one go.
        qsizetype j = i + 1;
        while (j < n && text[j] != u' ' && text[j] != u'\t' && text[j] != u'\n') {
            ++j;
        }
        out.append(QStringView(text).mid(i, j - i));
        newlines = 0;
        i = j;
    }
    return out.trimmed();
}

struct NamedEntity {
    QLatin1StringView name; // lower case, from "&" to ";"
    QStringView replacement;
};

constexpr std::array<NamedEntity, 15> kNamedEntities = {{
    {QLatin1StringView("&nbsp;"), u" "},
    {QLatin1StringView("&amp;"), u"&"},
    {QLatin1StringView("&lt;"), u"<"},
    {QLatin1StringView("&gt;"), u">"},
    {QLatin1StringView("&quot;"), u"\""},
    {QLatin1StringView("&apos;"), u"'"},
    {QLatin1StringView("&hellip;"), u"\u2026"},
    {QLatin1StringView("&mdash;"), u"\u2014"},
    {QLatin1StringView("&ndash;"), u"\u2013"},
    {QLatin1StringView("&rsquo;"), u"\u2019"},
    {QLatin1StringView("&lsquo;"), u"\u2018"},
    {QLatin1StringView("&rdquo;"), u"\u201d"},
    {QLatin1StringView("&ldquo;"), u"\u201c"},
    {QLatin1StringView("&bull;"), u"\u2022"},
    {QLatin1StringView("&middot;"), u"\u00b7"},
}};

// The fifteen names one after the other, each over the whole result of the one before.
QString decodeNamedEntities(QString text)
{
    for (const NamedEntity& entity : kNamedEntities) {
        if (!text.contains(u'&')) {
            break;
        }
        text = replaceAtAnchors(text, u'&', [&entity](QStringView view, qsizetype at) {
            return matchesAt(view, at, entity.name) ? Match{at + entity.name.size(), entity.replacement, false}
                                                    : Match::none();
        });
    }
    return text;
}

} // namespace

std::optional<char32_t> codePointOfReference(QStringView body)
{
    if (body.size() < 2 || body[0] != u'#') {
        return std::nullopt;
    }
    QStringView digits = body.mid(1);
    int base = 10;
    if (digits[0] == u'x' || digits[0] == u'X') {
        base = 16;
        digits = digits.mid(1);
    }
    if (!digits.isEmpty() && digits[0] == u'+') {
        digits = digits.mid(1);
    }
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    quint64 value = 0;
    for (QChar c : digits) {
        int digit = -1;
        if (isDigit(c)) {
            digit = c.unicode() - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c.unicode() - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c.unicode() - u'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > 0x10FFFF) {
            return std::nullopt;
        }
    }
    if (value >= 0xD800 && value <= 0xDFFF) {
        return std::nullopt;
    }
    return char32_t(value);
}

QString htmlToPlainText(const QString& html)
{
    QString text = removeBlocks(html, QLatin1StringView("<script"), QLatin1StringView("</script>"));
    text = removeBlocks(text, QLatin1StringView("<style"), QLatin1StringView("</style>"));
    text = replaceEmptyTag(text, QLatin1StringView("br"), u"\n");
    text = replaceEmptyTag(text, QLatin1StringView("hr"), u"\n\n");
    text = replaceListItemOpenings(text);
    text = replaceListItemClosings(text);
    text = replaceBlockClosings(text);
    text = removeTags(text);
    text = decodeHTMLEntities(text);
    return tidyWhiteSpace(text);
}

QString decodeHTMLEntities(const QString& text)
{
    if (text.contains(QLatin1StringView("&#"))) {
        return decodeNumericEntities(text);
    }
    return decodeNamedEntities(text);
}

QString decodeNumericEntities(const QString& text)
{
    if (!text.contains(QLatin1StringView("&#"))) {
        return text;
    }
    // The first ";" after an "&" only moves forward, so it is searched once per ";".
    qsizetype semicolon = -2;
    char16_t character[2] = {};
    const QString decoded = replaceAtAnchors(text, u'&', [&](QStringView view, qsizetype at) {
        if (semicolon != -1 && semicolon <= at) {
            semicolon = view.indexOf(u';', at + 1);
        }
        if (semicolon < 0) {
            return Match::finished();
        }
        const auto value = codePointOfReference(view.mid(at + 1, semicolon - at - 1));
        if (!value) {
            return Match::none();
        }
        qsizetype length = 1;
        if (QChar::requiresSurrogates(*value)) {
            character[0] = QChar::highSurrogate(*value);
            character[1] = QChar::lowSurrogate(*value);
            length = 2;
        } else {
            character[0] = char16_t(*value);
        }
        // The view is appended before the next match overwrites the buffer.
        return Match{semicolon + 1, QStringView(character, length), false};
    });
    return decodeNamedEntities(decoded);
}

} // namespace Wavelore
