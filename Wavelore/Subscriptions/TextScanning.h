#pragma once

#include <QLatin1StringView>
#include <QStringView>

// Small character tests shared by the feed text helpers.
namespace Wavelore::TextScanning {

inline bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

inline bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The text as ASCII bytes in `out` (which holds `capacity` bytes); false when it is longer or
// holds any other character. Numbers are read this way without an allocation.
inline bool copyASCII(QStringView text, char* out, qsizetype capacity)
{
    if (text.size() > capacity) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0x7f) {
            return false;
        }
        out[i] = char(c);
    }
    return true;
}

// ASCII letters compared without regard to case; `word` is lower case.
inline bool matchesAt(QStringView text, qsizetype at, QLatin1StringView word)
{
    if (at < 0 || at + word.size() > text.size()) {
        return false;
    }
    for (qsizetype i = 0; i < word.size(); ++i) {
        char16_t c = text[at + i].unicode();
        if (c >= u'A' && c <= u'Z') {
            c = char16_t(c + 32);
        }
        if (c != char16_t(word[i].unicode())) {
            return false;
        }
    }
    return true;
}

} // namespace Wavelore::TextScanning
