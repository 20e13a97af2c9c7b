/*
 * Prepares texts and queries for case-insensitive search and compares them as raw bytes. Each side
 * is lowered under a locale and also folded character by character, and the folded form is kept
 * only where it differs. Texts are stored as Latin-1 where possible, else as UTF-16, and a query
 * carries both encodings so it can meet either. For the lowered forms to match, text and query
 * must be prepared with the same locale.
 */
#include "Wavelore/Support/SearchableText.h"

#include <cstring>

namespace Wavelore {

namespace {

// Case folded one code point at a time, as Qt's case-insensitive comparison folds.
QString foldedByCharacter(const QString& text)
{
    QString folded;
    folded.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        // A valid pair is folded as one code point and its second unit skipped; a lone surrogate
        // falls through and is folded as a single unit.
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            const char32_t point = QChar::toCaseFolded(QChar::surrogateToUcs4(c, text.at(i + 1)));
            for (const char16_t unit : QChar::fromUcs4(point)) {
                folded.append(QChar(unit));
            }
            ++i;
            continue;
        }
        folded.append(c.toCaseFolded());
    }
    return folded;
}

bool isLatin1(const QString& text)
{
    const ushort* units = text.utf16();
    const qsizetype size = text.size();
    // 0xFF has all its low bits set, so the OR of the units exceeds it exactly when at least one
    // unit does.
    ushort all = 0;
    for (qsizetype i = 0; i < size; ++i) {
        all |= units[i];
    }
    return all <= 0xFF;
}

QByteArray wideBytes(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
}

// Whether `needle` occurs in `haystack` at an offset that is a multiple of `unit` bytes.
bool occurs(const QByteArray& haystack, const QByteArray& needle, qsizetype unit)
{
    const char* const begin = haystack.constData();
    const char* const end = begin + haystack.size();
    const char* from = begin;
    while (end - from >= needle.size()) {
        const void* hit = memmem(from, size_t(end - from), needle.constData(), size_t(needle.size()));
        if (!hit) {
            return false;
        }
        const char* at = static_cast<const char*>(hit);
        // In UTF-16 a hit at an odd offset straddles two characters. On a little-endian machine
        // U+0141 U+0142 is 41 01 42 01, and a search for U+4201 (01 42) hits at offset 1, which is
        // no match.
        if ((at - begin) % unit == 0) {
            return true;
        }
        // Moving on by one byte, not by the needle's length, keeps overlapping hits from being
        // missed.
        from = at + 1;
    }
    return false;
}

} // namespace

SearchQuery::SearchQuery(const QString& query, const QLocale& locale) : m_empty(query.isEmpty())
{
    const auto form = [](const QString& text) {
        Form made{wideBytes(text), std::nullopt};
        if (isLatin1(text)) {
            made.narrow = text.toLatin1();
        }
        return made;
    };
    const QString lowered = locale.toLower(query);
    m_lowered = form(lowered);
    const QString folded = foldedByCharacter(query);
    if (folded != lowered) {
        m_folded = form(folded);
    }
}

SearchableText::SearchableText(const QString& text, const QLocale& locale)
{
    const QString lowered = locale.toLower(text);
    m_lowered = compact(lowered);
    const QString folded = foldedByCharacter(text);
    if (folded != lowered) {
        m_folded = compact(folded);
    }
}

SearchableText::Form SearchableText::compact(const QString& text)
{
    if (isLatin1(text)) {
        return {text.toLatin1(), false};
    }
    return {wideBytes(text), true};
}

bool SearchableText::holds(const Form& text, const SearchQuery::Form& query)
{
    if (text.wide) {
        return occurs(text.bytes, query.wide, qsizetype(sizeof(char16_t)));
    }
    // A text of Latin-1 characters holds no query with a character outside them.
    return query.narrow && occurs(text.bytes, *query.narrow, 1);
}

bool SearchableText::contains(const SearchQuery& query) const
{
    if (query.isEmpty()) {
        return false;
    }
    if (holds(m_lowered, query.m_lowered)) {
        return true;
    }
    if (!m_folded && !query.m_folded) {
        return false; // the second test is the first again
    }
    // A side without a folded form uses its lowered one, which is the same text. For example "ς"
    // lowers to itself but folds to "σ", so the query "Σ" finds it only here.
    return holds(m_folded ? *m_folded : m_lowered, query.m_folded ? *query.m_folded : query.m_lowered);
}

} // namespace Wavelore
