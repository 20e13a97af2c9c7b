#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <libxml/encoding.h>

#include <cstdint>
#include <optional>

namespace Wavelore::FeedEncodings {

// How a document writes its markup, as XML tells from its first bytes: a byte-order mark, or
// without one "<?" in UTF-16 (00 3C 00 3F big-endian, 3C 00 3F 00 little-endian); anything else
// writes ASCII as ASCII (UTF-8 and every encoding a label can name besides UTF-16).
struct Layout {
    enum class Units : std::uint8_t { bytes, utf16le, utf16be };
    Units units = Units::bytes;
    // The byte-order mark's length: the mark is no text, and the reader is never handed it.
    qsizetype markLength = 0;
    int unitSize() const { return units == Units::bytes ? 1 : 2; }
    // An ASCII character written in the document's units.
    QByteArray unitOf(char ascii) const;
};

Layout layoutOf(QByteArrayView document);

// The document after its mark with one byte for each code unit: ASCII as itself, any other unit
// as a byte from 0x80 on. It finds the declaration and the document type in UTF-16 as in any
// other encoding; a copy only in UTF-16. Offsets in it are units after the mark.
QByteArray markupOf(const QByteArray& document, const Layout& layout);

// The encoding label the document's XML declaration names, as written, from its markup (see
// markupOf); empty when it has no declaration or the declaration names none.
QByteArray declaredLabel(const QByteArray& markup);

// How a feed document is read, chosen as the web decodes one (the WHATWG Encoding Standard): a
// byte-order mark first (UTF-8, UTF-16LE, UTF-16BE), whatever the declaration names; then the
// label the XML declaration names, matched as the web matches it (blanks around it and letter
// case do not count), each label read as the encoding the web gives it. Where that encoding is a
// larger one than the label's name (ISO-8859-1 is windows-1252, ISO-8859-9 windows-1254, TIS-620
// windows-874, EUC-KR windows-949, GB2312 GBK, which reads as gb18030), publishers wrote its
// larger repertoire under the smaller name, and it reads.
//
// - EUC-JP is read with the whole repertoire Windows tools write: the NEC special characters
//   (circled and Roman numerals, ㈱) and the NEC-selected IBM kanji, besides JIS X 0208,
//   JIS X 0212 and the half-width katakana; Shift_JIS as Windows-31J, for the same characters
//   and the IBM kanji, with the user's own characters in the private use area and the byte 0x80
//   as U+0080; ISO-2022-JP with the same JIS X 0208 cells, besides ASCII, JIS X 0201 Roman and
//   the half-width katakana its escape sequences switch to.
// - The label names one of the encodings its declaration can be written in: a declaration that
//   reads as ASCII cannot be in UTF-16, whatever it names, and such a document is read as UTF-8,
//   as a web page's label is; one that reads in UTF-16 is in UTF-16, in the byte order it reads
//   in, whatever it names.
// - The labels the web reads as no text at all (ISO-2022-KR, HZ and the like) refuse the
//   document as not valid in its encoding.
// - A document without a label is UTF-8; a label the web does not know is left to libxml2,
//   which reads what the system can.
struct Reading {
    // The decoder the document is read with; none where it is read as UTF-8 or the label is one
    // the web does not know. The decoders are the process's own or libxml2's built-in ones, and
    // are never freed. ISO-2022-JP's decoder keeps, on the thread it reads on, what the escape
    // sequences so far switched to: it starts over at the document's first byte when handed out
    // here, and one thread reads one document with it at a time.
    xmlCharEncodingHandlerPtr decoder = nullptr;
    // Whether the encoding is decided here, so neither the first bytes nor the declaration's
    // label may switch it again.
    bool decided = false;
};

Reading readingOf(const Layout& layout, QByteArrayView declaredLabel);

// The charset a Content-Type names ("text/xml; charset=ISO-8859-1"), without quotes or blanks;
// empty when it names none.
QByteArray charsetOf(QByteArrayView contentType);

// The labels a served document is read under, in turn, until one reads it whole, where its
// server names a charset (`servedLabel`) that reads it otherwise than its declaration's label
// (`declaredLabel`, empty when it has none) does: one of the two is wrong, and the bytes tell
// which. UTF-8 comes first when either names it, since text in another encoding is seldom valid
// UTF-8 while a one-byte encoding reads any bytes; then the server's charset, which decides for
// XML served over HTTP; then the declaration's. Only the declaration's label where the two read
// alike, a mark or UTF-16 decides, or the server names no charset the web knows.
QList<QByteArray> labelsInTurn(const Layout& layout, QByteArrayView declaredLabel, QByteArrayView servedLabel);

// The text of a document read as a feed is (see readingOf), without its mark; none where its
// label is one the web does not know, which an XML reader may still know. Text after bytes that
// are no text in its encoding is left out.
std::optional<QString> documentText(const QByteArray& document);

// The encoding a document is written in where feeds are never read in it: "UTF-32" (a mark, or
// "<" as a 32-bit unit in either byte order) or "EBCDIC" ("<?xm" in its code pages). Podcast apps'
// readers take neither, and neither writes its markup as ASCII or UTF-16 would. Empty otherwise.
QString unreadEncodingOf(QByteArrayView document);

// Whether a declaration's label names one of those encodings (UTF-32 or UCS-4 under any of their
// names, an EBCDIC code page). A declaration that reads as ASCII is in neither, so the document
// contradicts its own label.
bool namesUnreadEncoding(QByteArrayView label);

// Starts the decoder handed out last on this thread over at a document's first byte, to read
// the document again from there.
void startOver();

} // namespace Wavelore::FeedEncodings
