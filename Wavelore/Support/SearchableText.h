#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <optional>

namespace Wavelore {

// The case-insensitive, locale-aware containment test of the library's search: a text holds a
// query when the text lowered under the locale's rules holds the query lowered the same way,
// or when the text holds the query with case folded character by character (Qt's
// case-insensitive comparison). An empty query is held by no text.
//
// A SearchableText keeps a text in the form that test reads, made once, so that every search
// after the first reads that copy instead of lowering the whole text again; a query is prepared
// once per search. Both are plain values: made and read on any thread.
class SearchQuery {
public:
    SearchQuery() = default;
    SearchQuery(const QString& query, const QLocale& locale);

    bool isEmpty() const { return m_empty; }

private:
    friend class SearchableText;
    struct Form {
        QByteArray wide;                  // UTF-16 code units
        std::optional<QByteArray> narrow; // Latin-1, when every character has one
    };
    Form m_lowered;
    std::optional<Form> m_folded; // none when it is the lowered form
    bool m_empty = true;
};

class SearchableText {
public:
    SearchableText() = default;
    SearchableText(const QString& text, const QLocale& locale);

    bool contains(const SearchQuery& query) const;

private:
    // One form of the text: Latin-1 when every character has one (half the memory, and the
    // fastest search), else UTF-16.
    struct Form {
        QByteArray bytes;
        bool wide = false;
    };
    static Form compact(const QString& text);
    static bool holds(const Form& text, const SearchQuery::Form& query);

    Form m_lowered;
    std::optional<Form> m_folded; // none when it is the lowered form, as it is for most texts
};

} // namespace Wavelore
