#include "Wavelore/Subscriptions/FeedEncodings.h"

#include <QByteArray>
#include <QHash>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

namespace Wavelore::FeedEncodings {

namespace {

bool isLabel(const QByteArray& label, const std::string_view* begin, const std::string_view* end)
{
    return std::any_of(begin, end, [&label](std::string_view known) { return label == QByteArrayView(known); });
}

constexpr std::string_view kWindows1252Labels[] = {
    "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
    "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
    "us-ascii",       "windows-1252", "x-cp1252"};
constexpr std::string_view kEUCJPLabels[] = {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"};
constexpr std::string_view kShiftJISLabels[] = {"csshiftjis", "ms932", "ms_kanji",    "shift-jis",
                                                "shift_jis",  "sjis",  "windows-31j", "x-sjis"};

// Appends a code point of the Basic Multilingual Plane as UTF-8.
unsigned char* putUTF8(unsigned char* out, char16_t c)
{
    if (c < 0x80) {
        *out++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The decoders below follow libxml2's contract: convert what fits, say how much was read and
// written, leave a character cut off at the end of the input for the next call, and answer -2
// at a byte that is no text (having converted everything before it), -1 when the output is full.
constexpr int kOutputFull = -1;
constexpr int kNotText = -2;

// What converting one character did.
enum class Step { converted, cutOff, notText, outputFull };

// Runs `step` over the input, one character at a time, under the contract above.
template <typename StepFunction>
int convert(unsigned char* out, int* outlen, const unsigned char* in, int* inlen, StepFunction step)
{
    unsigned char* const outStart = out;
    const unsigned char* const inStart = in;
    const unsigned char* const inEnd = in + *inlen;
    unsigned char* const outEnd = out + *outlen;
    int result = 0;
    while (in < inEnd) {
        const Step done = step(in, inEnd, out, outEnd);
        if (done != Step::converted) {
            result = done == Step::notText ? kNotText : done == Step::outputFull ? kOutputFull : 0;
            break;
        }
    }
    *inlen = int(in - inStart);
    *outlen = int(out - outStart);
    return result < 0 ? result : *outlen;
}

// windows-1252's characters for the bytes 0x80 to 0x9F; the five it leaves free stay the C1
// controls of the same value, as the web reads them. Every other byte is its own code point.
constexpr std::array<char16_t, 32> kWindows1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int windows1252ToUTF8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    return convert(out, outlen, in, inlen,
                   [](const unsigned char*& at, const unsigned char*, unsigned char*& to, const unsigned char* end) {
                       if (end - to < 3) {
                           return Step::outputFull;
                       }
                       const unsigned char byte = *at++;
                       to = putUTF8(to, byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char16_t(byte));
                       return Step::converted;
                   });
}

// One character of UTF-8 text, none when it is cut off at the end; libxml2 hands over valid
// UTF-8 only.
std::optional<char32_t> takeUTF8(const unsigned char*& in, const unsigned char* end)
{
    const unsigned char lead = *in;
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (end - in < length) {
        return std::nullopt;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        c = (c << 6) | (in[i] & 0x3F);
    }
    in += length;
    return c;
}

// Writes the text back in a legacy encoding, each character by `encode` (its bytes, empty when
// the encoding lacks it). libxml2 uses it to tell how far into the document's own bytes it has
// read.
template <typename Encode>
int fromUTF8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen, Encode encode)
{
    return convert(
        out, outlen, in, inlen,
        [&encode](const unsigned char*& at, const unsigned char* inEnd, unsigned char*& to, const unsigned char* end) {
            const unsigned char* next = at;
            const std::optional<char32_t> c = takeUTF8(next, inEnd);
            if (!c) {
                return Step::cutOff;
            }
            const QByteArray bytes = encode(*c);
            if (bytes.isEmpty()) {
                return Step::notText;
            }
            if (end - to < bytes.size()) {
                return Step::outputFull;
            }
            to = std::copy(bytes.begin(), bytes.end(), to);
            at = next;
            return Step::converted;
        });
}

int utf8ToWindows1252(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    return fromUTF8(out, outlen, in, inlen, [](char32_t c) {
        const auto high = std::find(kWindows1252High.begin(), kWindows1252High.end(), c);
        if (high != kWindows1252High.end()) {
            return QByteArray(1, char(0x80 + (high - kWindows1252High.begin())));
        }
        return c < 0x80 || (c >= 0xA0 && c <= 0xFF) ? QByteArray(1, char(c)) : QByteArray();
    });
}

// EUC-JP's two code sets of 94 × 94 cells: JIS X 0208 with Windows' additions, reached by two
// bytes from 0xA1 to 0xFE, and JIS X 0212, reached by 0x8F and two such bytes. 0 marks a cell
// without a character.
struct EUCJPTables {
    std::array<char16_t, 94 * 94> jis0208{};
    std::array<char16_t, 94 * 94> jis0212{};
    // Each character's bytes, the first cell that has it (JIS X 0208 before JIS X 0212).
    QHash<char16_t, QByteArray> bytes;
};

// One character of a legacy encoding through iconv; 0 when it is none or not a single one.
char16_t convertOne(iconv_t converter, const char* bytes, size_t length)
{
    char32_t result[2] = {};
    char* input = const_cast<char*>(bytes);
    char* output = reinterpret_cast<char*>(result);
    size_t inputLeft = length;
    size_t outputLeft = sizeof result;
    const size_t converted = iconv(converter, &input, &inputLeft, &output, &outputLeft);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const bool single = converted != size_t(-1) && inputLeft == 0 && outputLeft == sizeof result - sizeof(char32_t);
    return single && result[0] < 0x10000 ? char16_t(result[0]) : char16_t(0);
}

// The cells of JIS X 0208 are those of Windows-31J, the same characters under the same numbers:
// cell (row, column), NEC's row 13 and the NEC-selected IBM rows 89 to 92 included, is the
// Shift_JIS pair of that row and column. Rows 85 to 88, 93 and 94 hold none, as in the web's
// reading (the system's own tables put the user's private characters there). JIS X 0212 is the
// system's own table.
EUCJPTables makeEUCJPTables()
{
    EUCJPTables tables;
    const iconv_t windows31J = iconv_open("UTF-32LE", "WINDOWS-31J");
    if (windows31J != iconv_t(-1)) {
        for (int pointer = 0; pointer < 94 * 94; ++pointer) {
            const int lead = pointer / 188;
            const int trail = pointer % 188;
            const char pair[2] = {char(lead < 0x1F ? lead + 0x81 : lead + 0xC1),
                                  char(trail < 0x3F ? trail + 0x40 : trail + 0x41)};
            tables.jis0208[pointer] = convertOne(windows31J, pair, 2);
        }
        iconv_close(windows31J);
    }
    const iconv_t eucJP = iconv_open("UTF-32LE", "EUC-JP");
    if (eucJP != iconv_t(-1)) {
        for (int pointer = 0; pointer < 94 * 94; ++pointer) {
            const char triple[3] = {char(0x8F), char(0xA1 + pointer / 94), char(0xA1 + pointer % 94)};
            tables.jis0212[pointer] = convertOne(eucJP, triple, 3);
        }
        iconv_close(eucJP);
    }
    for (int pointer = 94 * 94 - 1; pointer >= 0; --pointer) {
        const char row = char(0xA1 + pointer / 94);
        const char column = char(0xA1 + pointer % 94);
        if (tables.jis0212[pointer]) {
            tables.bytes.insert(tables.jis0212[pointer], QByteArray("\x8F") + row + column);
        }
    }
    for (int pointer = 94 * 94 - 1; pointer >= 0; --pointer) {
        if (tables.jis0208[pointer]) {
            tables.bytes.insert(tables.jis0208[pointer],
                                QByteArray(1, char(0xA1 + pointer / 94)) + char(0xA1 + pointer % 94));
        }
    }
    return tables;
}

const EUCJPTables& eucJPTables()
{
    static const std::unique_ptr<const EUCJPTables> tables = std::make_unique<const EUCJPTables>(makeEUCJPTables());
    return *tables;
}

bool isEUCJPCell(unsigned char byte)
{
    return byte >= 0xA1 && byte <= 0xFE;
}

int eucJPToUTF8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const EUCJPTables& tables = eucJPTables();
    return convert(
        out, outlen, in, inlen,
        [&tables](const unsigned char*& at, const unsigned char* inEnd, unsigned char*& to, const unsigned char* end) {
            if (end - to < 3) {
                return Step::outputFull;
            }
            const unsigned char lead = at[0];
            if (lead < 0x80) {
                *to++ = lead;
                ++at;
                return Step::converted;
            }
            const qsizetype length = lead == 0x8F ? 3 : 2;
            if (inEnd - at < length) {
                return Step::cutOff; // the rest of the character comes with the next input
            }
            char16_t c = 0;
            if (lead == 0x8E) {
                c = at[1] >= 0xA1 && at[1] <= 0xDF ? char16_t(0xFF61 - 0xA1 + at[1]) : char16_t(0);
            } else if (lead == 0x8F) {
                if (isEUCJPCell(at[1]) && isEUCJPCell(at[2])) {
                    c = tables.jis0212[(at[1] - 0xA1) * 94 + (at[2] - 0xA1)];
                }
            } else if (isEUCJPCell(lead) && isEUCJPCell(at[1])) {
                c = tables.jis0208[(lead - 0xA1) * 94 + (at[1] - 0xA1)];
            }
            if (c == 0) {
                return Step::notText;
            }
            to = putUTF8(to, c);
            at += length;
            return Step::converted;
        });
}

int utf8ToEUCJP(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const EUCJPTables& tables = eucJPTables();
    return fromUTF8(out, outlen, in, inlen, [&tables](char32_t c) {
        if (c < 0x80) {
            return QByteArray(1, char(c));
        }
        if (c >= 0xFF61 && c <= 0xFF9F) {
            return QByteArray("\x8E") + char(c - 0xFF61 + 0xA1);
        }
        return c < 0x10000 ? tables.bytes.value(char16_t(c)) : QByteArray();
    });
}

// A decoder of our own, made once and never handed to libxml2's list of known encodings: adding
// to that list writes what other threads read without a lock whenever they parse, and libxml2
// frees no decoder of this kind when a parser lets it go.
xmlCharEncodingHandlerPtr ownDecoder(const char* name, xmlCharEncodingInputFunc input,
                                     xmlCharEncodingOutputFunc output)
{
    auto* decoder = new xmlCharEncodingHandler{};
    decoder->name = const_cast<char*>(name);
    decoder->input = input;
    decoder->output = output;
    return decoder;
}

xmlCharEncodingHandlerPtr windows1252Decoder()
{
    static const xmlCharEncodingHandlerPtr decoder =
        ownDecoder("WAVELORE-WEB-WINDOWS-1252", &windows1252ToUTF8, &utf8ToWindows1252);
    return decoder;
}

xmlCharEncodingHandlerPtr eucJPDecoder()
{
    static const xmlCharEncodingHandlerPtr decoder = [] {
        eucJPTables();
        return ownDecoder("WAVELORE-WEB-EUC-JP", &eucJPToUTF8, &utf8ToEUCJP);
    }();
    return decoder;
}

} // namespace

xmlCharEncodingHandlerPtr decoderForLabel(QByteArrayView label)
{
    const QByteArray name = label.toByteArray().trimmed().toLower();
    if (name.isEmpty()) {
        return nullptr;
    }
    if (isLabel(name, std::begin(kWindows1252Labels), std::end(kWindows1252Labels))) {
        return windows1252Decoder();
    }
    if (isLabel(name, std::begin(kEUCJPLabels), std::end(kEUCJPLabels))) {
        return eucJPDecoder();
    }
    if (isLabel(name, std::begin(kShiftJISLabels), std::end(kShiftJISLabels))) {
        return xmlFindCharEncodingHandler("WINDOWS-31J");
    }
    return nullptr;
}

} // namespace Wavelore::FeedEncodings
