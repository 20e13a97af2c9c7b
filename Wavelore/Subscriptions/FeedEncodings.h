#pragma once

#include <QByteArrayView>

#include <libxml/encoding.h>

namespace Wavelore::FeedEncodings {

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
//   JIS X 0212 and the half-width katakana; Shift_JIS as Windows-31J, for the same characters;
//   ISO-2022-JP with the same JIS X 0208 cells, besides ASCII, JIS X 0201 Roman and the
//   half-width katakana its escape sequences switch to.
// - A UTF-16 label found in a declaration that reads as ASCII cannot be right: such a document
//   is read as UTF-8, as a web page's label is.
// - The labels the web reads as no text at all (ISO-2022-KR, HZ and the like) refuse the
//   document as not valid in its encoding.
// - A label the web does not know is left to libxml2, which reads what the system can.
struct Reading {
    // The decoder the document is read with; none where libxml2's own reading is the web's
    // (UTF-8, UTF-16 after its byte-order mark) or the label is one the web does not know. The
    // decoders are the process's own and are never freed, save the system's (Windows-31J), which
    // the parser it is handed to frees. ISO-2022-JP's decoder keeps, on the thread it reads on,
    // what the escape sequences so far switched to: it starts over at the document's first byte
    // when handed out here, and one thread reads one document with it at a time.
    xmlCharEncodingHandlerPtr decoder = nullptr;
    // Whether the encoding is decided here, so the declaration's label must not switch it again.
    bool decided = false;
};

Reading readingOf(QByteArrayView document, QByteArrayView declaredLabel);

// Starts the decoder handed out last on this thread over at a document's first byte, to read
// the document again from there.
void startOver();

} // namespace Wavelore::FeedEncodings
