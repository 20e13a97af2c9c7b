#pragma once

#include <QByteArrayView>

#include <libxml/encoding.h>

namespace Wavelore::FeedEncodings {

// The decoder a document labelled so is read with where the web reads the label otherwise than
// libxml2 would; none where libxml2's own reading of the label is the web's (UTF-8, UTF-16) or
// the label is one the web does not know either.
//
// - Every label of Latin-1 and of ASCII is read as windows-1252: publishers put its curly
//   quotes, dashes and euro sign in documents they label Latin-1 or ASCII.
// - Every label of EUC-JP is read with the whole repertoire Windows tools write: the NEC special
//   characters (circled and Roman numerals, ㈱) and the NEC-selected IBM kanji, besides JIS X 0208,
//   JIS X 0212 and the half-width katakana.
// - Every label of Shift_JIS is read as Windows-31J, for the same characters.
//
// The label is matched as the web matches it: blanks around it and letter case do not count.
// The decoders are the process's own and are never freed.
xmlCharEncodingHandlerPtr decoderForLabel(QByteArrayView label);

} // namespace Wavelore::FeedEncodings
