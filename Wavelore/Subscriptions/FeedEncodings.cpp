#include "Wavelore/Subscriptions/FeedEncodings.h"

#include <QByteArray>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Wavelore::FeedEncodings {

namespace {

// The encodings the web reads documents in.
enum class Encoding : std::uint8_t {
    utf8,
    utf16be,
    utf16le,
    singleByte, // one of kSingleByteEncodings
    gb18030,    // also what the labels of GBK and GB2312 read as
    big5,
    eucJP,
    iso2022JP,
    shiftJIS,
    eucKR,
    replacement,
};

// An encoding of one byte per character: the system's table for it, with the cells where the
// web reads a byte otherwise.
struct SingleByteEncoding {
    const char* decoderName;
    const char* systemName; // none for x-user-defined, which the system does not have
    std::array<std::pair<unsigned char, char16_t>, 2> ownCells;
};

constexpr std::pair<unsigned char, char16_t> kNoCell{0, 0};

constexpr SingleByteEncoding kSingleByteEncodings[] = {
    {"WAVELORE-WEB-IBM866", "IBM866", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-2", "ISO-8859-2", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-3", "ISO-8859-3", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-4", "ISO-8859-4", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-5", "ISO-8859-5", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-6", "ISO-8859-6", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-7", "ISO-8859-7", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-8", "ISO-8859-8", {kNoCell, kNoCell}}, // also ISO-8859-8-I
    {"WAVELORE-WEB-ISO-8859-10", "ISO-8859-10", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-13", "ISO-8859-13", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-14", "ISO-8859-14", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-15", "ISO-8859-15", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-ISO-8859-16", "ISO-8859-16", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-KOI8-R", "KOI8-R", {kNoCell, kNoCell}},
    // The web's KOI8-U has KOI8-RU's Belarusian short u where the system's has box drawing.
    {"WAVELORE-WEB-KOI8-U", "KOI8-U", {{{0xAE, 0x045E}, {0xBE, 0x040E}}}},
    // Apple's table as it is now: increment (not Greek delta) and the Apple logo.
    {"WAVELORE-WEB-MACINTOSH", "MACINTOSH", {{{0xC6, 0x2206}, {0xF0, 0xF8FF}}}},
    {"WAVELORE-WEB-WINDOWS-874", "WINDOWS-874", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-WINDOWS-1250", "CP1250", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-WINDOWS-1251", "CP1251", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-WINDOWS-1252", "CP1252", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-WINDOWS-1253", "CP1253", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-WINDOWS-1254", "CP1254", {kNoCell, kNoCell}},
    // Hebrew point holam haser for vav, which later Windows versions added.
    {"WAVELORE-WEB-WINDOWS-1255", "CP1255", {{{0xCA, 0x05BA}, kNoCell}}},
    {"WAVELORE-WEB-WINDOWS-1256", "CP1256", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-WINDOWS-1257", "CP1257", {kNoCell, kNoCell}},
    {"WAVELORE-WEB-WINDOWS-1258", "CP1258", {kNoCell, kNoCell}},
    // Apple's table as it is now, with the euro sign.
    {"WAVELORE-WEB-X-MAC-CYRILLIC", "MAC-CYRILLIC", {{{0xFF, 0x20AC}, kNoCell}}},
    {"WAVELORE-WEB-X-USER-DEFINED", nullptr, {kNoCell, kNoCell}},
};

constexpr int kSingleByteCount = int(std::size(kSingleByteEncodings));

constexpr int singleByteIndex(std::string_view systemName)
{
    for (int i = 0; i < kSingleByteCount; ++i) {
        if (kSingleByteEncodings[i].systemName && systemName == kSingleByteEncodings[i].systemName) {
            return i;
        }
    }
    return kSingleByteCount - 1; // x-user-defined
}

// What a label stands for: the encoding and, for one of a byte per character, which.
struct LabelledEncoding {
    std::string_view label;
    Encoding encoding;
    int singleByte = -1;
};

constexpr LabelledEncoding single(std::string_view label, std::string_view systemName)
{
    return {label, Encoding::singleByte, singleByteIndex(systemName)};
}

// Every label the web knows, in lower case.
constexpr LabelledEncoding kLabels[] = {
    {"unicode-1-1-utf-8", Encoding::utf8}, {"unicode11utf8", Encoding::utf8}, {"unicode20utf8", Encoding::utf8},
    {"utf-8", Encoding::utf8}, {"utf8", Encoding::utf8}, {"x-unicode20utf8", Encoding::utf8},
    single("866", "IBM866"), single("cp866", "IBM866"), single("csibm866", "IBM866"), single("ibm866", "IBM866"),
    single("csisolatin2", "ISO-8859-2"), single("iso-8859-2", "ISO-8859-2"), single("iso-ir-101", "ISO-8859-2"),
    single("iso8859-2", "ISO-8859-2"), single("iso88592", "ISO-8859-2"), single("iso_8859-2", "ISO-8859-2"),
    single("iso_8859-2:1987", "ISO-8859-2"), single("l2", "ISO-8859-2"), single("latin2", "ISO-8859-2"),
    single("csisolatin3", "ISO-8859-3"), single("iso-8859-3", "ISO-8859-3"), single("iso-ir-109", "ISO-8859-3"),
    single("iso8859-3", "ISO-8859-3"), single("iso88593", "ISO-8859-3"), single("iso_8859-3", "ISO-8859-3"),
    single("iso_8859-3:1988", "ISO-8859-3"), single("l3", "ISO-8859-3"), single("latin3", "ISO-8859-3"),
    single("csisolatin4", "ISO-8859-4"), single("iso-8859-4", "ISO-8859-4"), single("iso-ir-110", "ISO-8859-4"),
    single("iso8859-4", "ISO-8859-4"), single("iso88594", "ISO-8859-4"), single("iso_8859-4", "ISO-8859-4"),
    single("iso_8859-4:1988", "ISO-8859-4"), single("l4", "ISO-8859-4"), single("latin4", "ISO-8859-4"),
    single("csisolatincyrillic", "ISO-8859-5"), single("cyrillic", "ISO-8859-5"), single("iso-8859-5", "ISO-8859-5"),
    single("iso-ir-144", "ISO-8859-5"), single("iso8859-5", "ISO-8859-5"), single("iso88595", "ISO-8859-5"),
    single("iso_8859-5", "ISO-8859-5"), single("iso_8859-5:1988", "ISO-8859-5"),
    single("arabic", "ISO-8859-6"), single("asmo-708", "ISO-8859-6"), single("csiso88596e", "ISO-8859-6"),
    single("csiso88596i", "ISO-8859-6"), single("csisolatinarabic", "ISO-8859-6"), single("ecma-114", "ISO-8859-6"),
    single("iso-8859-6", "ISO-8859-6"), single("iso-8859-6-e", "ISO-8859-6"), single("iso-8859-6-i", "ISO-8859-6"),
    single("iso-ir-127", "ISO-8859-6"), single("iso8859-6", "ISO-8859-6"), single("iso88596", "ISO-8859-6"),
    single("iso_8859-6", "ISO-8859-6"), single("iso_8859-6:1987", "ISO-8859-6"),
    single("csisolatingreek", "ISO-8859-7"), single("ecma-118", "ISO-8859-7"), single("elot_928", "ISO-8859-7"),
    single("greek", "ISO-8859-7"), single("greek8", "ISO-8859-7"), single("iso-8859-7", "ISO-8859-7"),
    single("iso-ir-126", "ISO-8859-7"), single("iso8859-7", "ISO-8859-7"), single("iso88597", "ISO-8859-7"),
    single("iso_8859-7", "ISO-8859-7"), single("iso_8859-7:1987", "ISO-8859-7"), single("sun_eu_greek", "ISO-8859-7"),
    single("csiso88598e", "ISO-8859-8"), single("csisolatinhebrew", "ISO-8859-8"), single("hebrew", "ISO-8859-8"),
    single("iso-8859-8", "ISO-8859-8"), single("iso-8859-8-e", "ISO-8859-8"), single("iso-ir-138", "ISO-8859-8"),
    single("iso8859-8", "ISO-8859-8"), single("iso88598", "ISO-8859-8"), single("iso_8859-8", "ISO-8859-8"),
    single("iso_8859-8:1988", "ISO-8859-8"), single("visual", "ISO-8859-8"),
    single("csiso88598i", "ISO-8859-8"), single("iso-8859-8-i", "ISO-8859-8"), single("logical", "ISO-8859-8"),
    single("csisolatin6", "ISO-8859-10"), single("iso-8859-10", "ISO-8859-10"), single("iso-ir-157", "ISO-8859-10"),
    single("iso8859-10", "ISO-8859-10"), single("iso885910", "ISO-8859-10"), single("l6", "ISO-8859-10"),
    single("latin6", "ISO-8859-10"),
    single("iso-8859-13", "ISO-8859-13"), single("iso8859-13", "ISO-8859-13"), single("iso885913", "ISO-8859-13"),
    single("iso-8859-14", "ISO-8859-14"), single("iso8859-14", "ISO-8859-14"), single("iso885914", "ISO-8859-14"),
    single("csisolatin9", "ISO-8859-15"), single("iso-8859-15", "ISO-8859-15"), single("iso8859-15", "ISO-8859-15"),
    single("iso885915", "ISO-8859-15"), single("iso_8859-15", "ISO-8859-15"), single("l9", "ISO-8859-15"),
    single("iso-8859-16", "ISO-8859-16"),
    single("cskoi8r", "KOI8-R"), single("koi", "KOI8-R"), single("koi8", "KOI8-R"), single("koi8-r", "KOI8-R"),
    single("koi8_r", "KOI8-R"),
    single("koi8-ru", "KOI8-U"), single("koi8-u", "KOI8-U"),
    single("csmacintosh", "MACINTOSH"), single("mac", "MACINTOSH"), single("macintosh", "MACINTOSH"),
    single("x-mac-roman", "MACINTOSH"),
    single("dos-874", "WINDOWS-874"), single("iso-8859-11", "WINDOWS-874"), single("iso8859-11", "WINDOWS-874"),
    single("iso885911", "WINDOWS-874"), single("tis-620", "WINDOWS-874"), single("windows-874", "WINDOWS-874"),
    single("cp1250", "CP1250"), single("windows-1250", "CP1250"), single("x-cp1250", "CP1250"),
    single("cp1251", "CP1251"), single("windows-1251", "CP1251"), single("x-cp1251", "CP1251"),
    single("ansi_x3.4-1968", "CP1252"), single("ascii", "CP1252"), single("cp1252", "CP1252"),
    single("cp819", "CP1252"), single("csisolatin1", "CP1252"), single("ibm819", "CP1252"),
    single("iso-8859-1", "CP1252"), single("iso-ir-100", "CP1252"), single("iso8859-1", "CP1252"),
    single("iso88591", "CP1252"), single("iso_8859-1", "CP1252"), single("iso_8859-1:1987", "CP1252"),
    single("l1", "CP1252"), single("latin1", "CP1252"), single("us-ascii", "CP1252"),
    single("windows-1252", "CP1252"), single("x-cp1252", "CP1252"),
    single("cp1253", "CP1253"), single("windows-1253", "CP1253"), single("x-cp1253", "CP1253"),
    single("cp1254", "CP1254"), single("csisolatin5", "CP1254"), single("iso-8859-9", "CP1254"),
    single("iso-ir-148", "CP1254"), single("iso8859-9", "CP1254"), single("iso88599", "CP1254"),
    single("iso_8859-9", "CP1254"), single("iso_8859-9:1989", "CP1254"), single("l5", "CP1254"),
    single("latin5", "CP1254"), single("windows-1254", "CP1254"), single("x-cp1254", "CP1254"),
    single("cp1255", "CP1255"), single("windows-1255", "CP1255"), single("x-cp1255", "CP1255"),
    single("cp1256", "CP1256"), single("windows-1256", "CP1256"), single("x-cp1256", "CP1256"),
    single("cp1257", "CP1257"), single("windows-1257", "CP1257"), single("x-cp1257", "CP1257"),
    single("cp1258", "CP1258"), single("windows-1258", "CP1258"), single("x-cp1258", "CP1258"),
    single("x-mac-cyrillic", "MAC-CYRILLIC"), single("x-mac-ukrainian", "MAC-CYRILLIC"),
    {"chinese", Encoding::gb18030}, {"csgb2312", Encoding::gb18030}, {"csiso58gb231280", Encoding::gb18030},
    {"gb2312", Encoding::gb18030}, {"gb_2312", Encoding::gb18030}, {"gb_2312-80", Encoding::gb18030},
    {"gbk", Encoding::gb18030}, {"iso-ir-58", Encoding::gb18030}, {"x-gbk", Encoding::gb18030},
    {"gb18030", Encoding::gb18030},
    {"big5", Encoding::big5}, {"big5-hkscs", Encoding::big5}, {"cn-big5", Encoding::big5},
    {"csbig5", Encoding::big5}, {"x-x-big5", Encoding::big5},
    {"cseucpkdfmtjapanese", Encoding::eucJP}, {"euc-jp", Encoding::eucJP}, {"x-euc-jp", Encoding::eucJP},
    {"csiso2022jp", Encoding::iso2022JP}, {"iso-2022-jp", Encoding::iso2022JP},
    {"csshiftjis", Encoding::shiftJIS}, {"ms932", Encoding::shiftJIS}, {"ms_kanji", Encoding::shiftJIS},
    {"shift-jis", Encoding::shiftJIS}, {"shift_jis", Encoding::shiftJIS}, {"sjis", Encoding::shiftJIS},
    {"windows-31j", Encoding::shiftJIS}, {"x-sjis", Encoding::shiftJIS},
    {"cseuckr", Encoding::eucKR}, {"csksc56011987", Encoding::eucKR}, {"euc-kr", Encoding::eucKR},
    {"iso-ir-149", Encoding::eucKR}, {"korean", Encoding::eucKR}, {"ks_c_5601-1987", Encoding::eucKR},
    {"ks_c_5601-1989", Encoding::eucKR}, {"ksc5601", Encoding::eucKR}, {"ksc_5601", Encoding::eucKR},
    {"windows-949", Encoding::eucKR},
    {"csiso2022kr", Encoding::replacement}, {"hz-gb-2312", Encoding::replacement},
    {"iso-2022-cn", Encoding::replacement}, {"iso-2022-cn-ext", Encoding::replacement},
    {"iso-2022-kr", Encoding::replacement}, {"replacement", Encoding::replacement},
    {"unicodefffe", Encoding::utf16be}, {"utf-16be", Encoding::utf16be},
    {"csunicode", Encoding::utf16le}, {"iso-10646-ucs-2", Encoding::utf16le}, {"ucs-2", Encoding::utf16le},
    {"unicode", Encoding::utf16le}, {"unicodefeff", Encoding::utf16le}, {"utf-16", Encoding::utf16le},
    {"utf-16le", Encoding::utf16le},
    {"x-user-defined", Encoding::singleByte, kSingleByteCount - 1},
};

bool isLabelBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A label as the web matches it: without the blanks around it, in lower case.
QByteArray labelName(QByteArrayView label)
{
    while (!label.isEmpty() && isLabelBlank(label.front())) {
        label = label.sliced(1);
    }
    while (!label.isEmpty() && isLabelBlank(label.back())) {
        label.chop(1);
    }
    return label.toByteArray().toLower();
}

std::optional<LabelledEncoding> encodingOf(QByteArrayView label)
{
    const QByteArray name = labelName(label);
    for (const LabelledEncoding& known : kLabels) {
        if (name == QByteArrayView(known.label)) {
            return known;
        }
    }
    return std::nullopt;
}

// Appends a code point as UTF-8.
unsigned char* putUTF8(unsigned char* out, char32_t c)
{
    if (c < 0x80) {
        *out++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *out++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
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

// One character read at the input's front: the code point and how many bytes it took, or why
// there is none.
struct CharacterRead {
    Step step;
    char32_t c = 0;
    int length = 0;
};

// A cell of a table, `length` bytes long: a cell the table leaves empty is no text.
CharacterRead cellRead(char32_t c, int length)
{
    return c == 0 ? CharacterRead{Step::notText} : CharacterRead{Step::converted, c, length};
}

// Runs `read` over the input, one character at a time, and writes each character it reads as
// UTF-8: for encodings whose characters all lie in the Basic Multilingual Plane.
template <typename ReadFunction>
int convertCharacters(unsigned char* out, int* outlen, const unsigned char* in, int* inlen, ReadFunction read)
{
    return convert(out, outlen, in, inlen,
                   [&read](const unsigned char*& at, const unsigned char* inEnd, unsigned char*& to,
                           const unsigned char* end) {
                       if (end - to < 3) {
                           return Step::outputFull;
                       }
                       const CharacterRead character = read(at, inEnd);
                       if (character.step == Step::converted) {
                           to = putUTF8(to, character.c);
                           at += character.length;
                       }
                       return character.step;
                   });
}

// The code points one character of a legacy encoding stands for (at most two, as a cell of Big5
// does), decoded from `length` bytes in the reading of `decoder`: none when the bytes are not
// exactly one character. The system's decoders of some encodings hold a character back to see
// whether a combining mark follows; what they hold is taken too.
struct Character {
    char32_t first = 0;
    char32_t second = 0;
};

Character characterOf(iconv_t decoder, const char* bytes, size_t length)
{
    char32_t result[3] = {};
    char* input = const_cast<char*>(bytes);
    char* output = reinterpret_cast<char*>(result);
    size_t inputLeft = length;
    size_t outputLeft = sizeof result;
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    const bool converted = iconv(decoder, &input, &inputLeft, &output, &outputLeft) != size_t(-1) &&
                           iconv(decoder, nullptr, nullptr, &output, &outputLeft) != size_t(-1);
    const size_t count = (sizeof result - outputLeft) / sizeof(char32_t);
    if (!converted || inputLeft != 0 || count == 0 || count > 2) {
        return {};
    }
    return {result[0], count == 2 ? result[1] : char32_t(0)};
}

// One code point of a legacy encoding; 0 when it is none or not a single one of the BMP.
char16_t convertOne(iconv_t converter, const char* bytes, size_t length)
{
    const Character c = characterOf(converter, bytes, length);
    return c.second == 0 && c.first < 0x10000 ? char16_t(c.first) : char16_t(0);
}

// The system's decoder from that encoding to code points, closed when it goes.
struct SystemDecoder {
    explicit SystemDecoder(const char* name) : handle(iconv_open("UTF-32LE", name)) {}
    ~SystemDecoder()
    {
        if (isOpen()) {
            iconv_close(handle);
        }
    }
    SystemDecoder(const SystemDecoder&) = delete;
    SystemDecoder& operator=(const SystemDecoder&) = delete;
    bool isOpen() const { return handle != iconv_t(-1); }
    Character operator()(std::initializer_list<unsigned char> bytes) const
    {
        const std::array<char, 4> raw = [&] {
            std::array<char, 4> copy{};
            std::transform(bytes.begin(), bytes.end(), copy.begin(), [](unsigned char b) { return char(b); });
            return copy;
        }();
        return isOpen() ? characterOf(handle, raw.data(), bytes.size()) : Character{};
    }
    iconv_t handle;
};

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

// Writes the text back in a legacy encoding, each character by `encode` (its bytes; none when
// the encoding lacks it). libxml2 uses it only to tell how far into the document's own bytes it
// has read.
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
            const std::optional<QByteArray> bytes = encode(*c);
            if (!bytes) {
                return Step::notText;
            }
            if (end - to < bytes->size()) {
                return Step::outputFull;
            }
            to = std::copy(bytes->begin(), bytes->end(), to);
            at = next;
            return Step::converted;
        });
}

// --- One byte per character ------------------------------------------------------------------

// The characters of the bytes 0x80 to 0xFF; 0 where a byte is no text. Below them is ASCII.
using SingleByteTable = std::array<char16_t, 128>;

// A byte from 0x80 to 0x9F that the system's table leaves free is the control character of the
// same number, as Windows reads it.
SingleByteTable makeSingleByteTable(const SingleByteEncoding& encoding)
{
    SingleByteTable table{};
    if (!encoding.systemName) {
        // x-user-defined: the high bytes as private characters, for binary data read as text.
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            table[byte - 0x80] = char16_t(0xF780 + byte - 0x80);
        }
        return table;
    }
    const SystemDecoder decoder(encoding.systemName);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const Character c = decoder({static_cast<unsigned char>(byte)});
        const char16_t free = byte < 0xA0 ? char16_t(byte) : char16_t(0);
        table[byte - 0x80] = c.second == 0 && c.first != 0 && c.first < 0x10000 ? char16_t(c.first) : free;
    }
    for (const auto& [byte, character] : encoding.ownCells) {
        if (character != 0) {
            table[byte - 0x80] = character;
        }
    }
    return table;
}

const std::array<SingleByteTable, kSingleByteCount>& singleByteTables()
{
    static const std::unique_ptr<const std::array<SingleByteTable, kSingleByteCount>> tables = [] {
        auto made = std::make_unique<std::array<SingleByteTable, kSingleByteCount>>();
        for (int i = 0; i < kSingleByteCount; ++i) {
            (*made)[i] = makeSingleByteTable(kSingleByteEncodings[i]);
        }
        return made;
    }();
    return *tables;
}

int singleByteToUTF8(const SingleByteTable& table, unsigned char* out, int* outlen, const unsigned char* in,
                     int* inlen)
{
    return convertCharacters(out, outlen, in, inlen, [&table](const unsigned char* at, const unsigned char*) {
        const unsigned char byte = *at;
        return byte < 0x80 ? CharacterRead{Step::converted, byte, 1} : cellRead(table[byte - 0x80], 1);
    });
}

int utf8ToSingleByte(const SingleByteTable& table, unsigned char* out, int* outlen, const unsigned char* in,
                     int* inlen)
{
    return fromUTF8(out, outlen, in, inlen, [&table](char32_t c) -> std::optional<QByteArray> {
        if (c < 0x80) {
            return QByteArray(1, char(c));
        }
        const auto found = std::find(table.begin(), table.end(), c);
        if (found == table.end()) {
            return std::nullopt;
        }
        return QByteArray(1, char(0x80 + (found - table.begin())));
    });
}

template <int Index>
int singleByteInput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    return singleByteToUTF8(singleByteTables()[Index], out, outlen, in, inlen);
}

template <int Index>
int singleByteOutput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    return utf8ToSingleByte(singleByteTables()[Index], out, outlen, in, inlen);
}

// --- Two bytes (or four) per character ---------------------------------------------------------

// Each character's bytes, for writing text back: the first cell that has it wins.
class ByteSequences {
public:
    void add(char32_t c, QByteArray bytes) { m_sequences.emplace_back(c, std::move(bytes)); }
    // Sorts what was added, keeping the first cell of a character.
    void seal()
    {
        std::stable_sort(m_sequences.begin(), m_sequences.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        m_sequences.erase(std::unique(m_sequences.begin(), m_sequences.end(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; }),
                          m_sequences.end());
    }
    std::optional<QByteArray> of(char32_t c) const
    {
        const auto found = std::lower_bound(m_sequences.begin(), m_sequences.end(), c,
                                            [](const auto& entry, char32_t value) { return entry.first < value; });
        if (found == m_sequences.end() || found->first != c) {
            return std::nullopt;
        }
        return found->second;
    }

private:
    std::vector<std::pair<char32_t, QByteArray>> m_sequences;
};

// A table of two-byte cells: a lead byte from 0x81 to 0xFE and a trail byte from a range that
// may have a gap; its cells are numbered as the web numbers them (lead by lead).
struct TwoByteLayout {
    unsigned char firstTrail;
    unsigned char lastTrail;
    unsigned char gapFrom; // trail bytes from gapFrom to gapTo are none of the table's
    unsigned char gapTo;
    int trailsPerLead() const { return lastTrail - firstTrail + 1 - (gapTo >= gapFrom ? gapTo - gapFrom + 1 : 0); }
    // The cell of a lead and a trail byte; -1 for bytes outside the table.
    int cell(unsigned char lead, unsigned char trail) const
    {
        if (lead < 0x81 || lead > 0xFE || trail < firstTrail || trail > lastTrail ||
            (trail >= gapFrom && trail <= gapTo)) {
            return -1;
        }
        const int column = trail - firstTrail - (trail > gapTo && gapTo >= gapFrom ? gapTo - gapFrom + 1 : 0);
        return (lead - 0x81) * trailsPerLead() + column;
    }
    QByteArray bytesOf(int cell) const
    {
        const int lead = 0x81 + cell / trailsPerLead();
        int trail = firstTrail + cell % trailsPerLead();
        if (gapTo >= gapFrom && trail >= gapFrom) {
            trail += gapTo - gapFrom + 1;
        }
        return QByteArray(1, char(lead)) + char(trail);
    }
    int cellCount() const { return 126 * trailsPerLead(); }
};

// EUC-KR as the web reads it is Windows' code page 949: KS X 1001 and the Hangul syllables
// Windows added around it, lead bytes 0x81 to 0xFE, trail bytes 0x41 to 0xFE.
constexpr TwoByteLayout kEUCKRLayout{0x41, 0xFE, 1, 0};
// GBK and gb18030's two-byte cells: trail bytes 0x40 to 0xFE save 0x7F.
constexpr TwoByteLayout kGB18030Layout{0x40, 0xFE, 0x7F, 0x7F};
// Big5: trail bytes 0x40 to 0x7E and 0xA1 to 0xFE.
constexpr TwoByteLayout kBig5Layout{0x40, 0xFE, 0x7F, 0xA0};

struct TwoByteTable {
    std::vector<Character> cells; // a cell's code points; none where it holds no character
    ByteSequences bytes;
};

// The cells of the system's table, with the web's own cells in place of the system's.
TwoByteTable makeTwoByteTable(const char* systemName, const TwoByteLayout& layout,
                              const std::vector<std::pair<std::uint16_t, Character>>& ownCells)
{
    TwoByteTable table;
    table.cells.resize(size_t(layout.cellCount()));
    const SystemDecoder decoder(systemName);
    for (int cell = 0; cell < layout.cellCount(); ++cell) {
        const QByteArray pair = layout.bytesOf(cell);
        table.cells[size_t(cell)] = decoder({static_cast<unsigned char>(pair[0]), static_cast<unsigned char>(pair[1])});
    }
    for (const auto& [pair, character] : ownCells) {
        table.cells[size_t(layout.cell(pair >> 8, pair & 0xFF))] = character;
    }
    for (int cell = 0; cell < layout.cellCount(); ++cell) {
        const Character& c = table.cells[size_t(cell)];
        if (c.first != 0) {
            table.bytes.add(c.first, layout.bytesOf(cell));
        }
    }
    table.bytes.seal();
    return table;
}

const TwoByteTable& eucKRTable()
{
    static const std::unique_ptr<const TwoByteTable> table =
        std::make_unique<const TwoByteTable>(makeTwoByteTable("CP949", kEUCKRLayout, {}));
    return *table;
}

// The system's GB18030 takes six two-byte cells as the characters of CJK extension B that they
// stand for; the web reads them as the private characters the standard gave them, as it did all
// before 2022. The last cell of the fullwidth row, a private character to the system, is the
// ideographic space publishers put there.
const TwoByteTable& gb18030Table()
{
    static const std::unique_ptr<const TwoByteTable> table = std::make_unique<const TwoByteTable>(
        makeTwoByteTable("GB18030", kGB18030Layout,
                         {{0xFE51, {0xE816}}, {0xFE52, {0xE817}}, {0xFE53, {0xE818}}, {0xFE6C, {0xE831}},
                          {0xFE76, {0xE83B}}, {0xFE91, {0xE855}}, {0xA3A0, {0x3000}}}));
    return *table;
}

// Big5 as the web reads it is Big5-HKSCS with more of its cells than the system's table has:
// the cells Big5 has twice (box drawings, ideographs, symbols) and HKSCS's compatibility cells,
// whose ideographs stand elsewhere in the table too, which the system's table keeps once only;
// the symbols Windows reads otherwise than the older tables (hyphenation point, small
// ideographic comma, macron, fullwidth tilde, circled plus and dot, division slash, small reverse
// solidus, fullwidth yen, cent and pound); and the control pictures and the euro sign after the
// Greek letters.
const TwoByteTable& big5Table()
{
    static const std::unique_ptr<const TwoByteTable> table = [] {
        std::vector<std::pair<std::uint16_t, Character>> cells = {
            {0xA15A, {0x2574}}, {0xA1C3, {0xFFE3}}, {0xA1C5, {0x02CD}}, {0xA1FE, {0xFF0F}}, {0xA240, {0xFF3C}},
            {0xA2CC, {0x5341}}, {0xA2CE, {0x5345}}, {0x8E69, {0x7BB8}}, {0x8E6F, {0x7C06}}, {0x8E7E, {0x7CCE}},
            {0x8EAB, {0x7DD2}}, {0x8EB4, {0x7E1D}}, {0x8ECD, {0x8005}}, {0x8ED0, {0x8028}}, {0x8F57, {0x83C1}},
            {0x8F69, {0x84A8}}, {0x8F6E, {0x840F}}, {0x8FCB, {0x89A6}}, {0x8FCC, {0x89A9}}, {0x8FFE, {0x8D77}},
            {0x906D, {0x90FD}}, {0x907A, {0x92B9}}, {0x90DC, {0x975C}}, {0x90F1, {0x97FF}}, {0x91BF, {0x9F16}},
            {0x9244, {0x8503}}, {0x92AF, {0x5159}}, {0x92B0, {0x515B}}, {0x92B1, {0x515D}}, {0x92B2, {0x515E}},
            {0x92C8, {0x936E}}, {0x92D1, {0x7479}}, {0x9447, {0x6D67}}, {0x94CA, {0x799B}}, {0x95D9, {0x9097}},
            {0x9644, {0x975D}}, {0x96ED, {0x701E}}, {0x96FC, {0x5B28}}, {0x9B76, {0x7201}}, {0x9B78, {0x77D7}},
            {0x9B7B, {0x7E87}}, {0x9BC6, {0x99D6}}, {0x9BDE, {0x91D4}}, {0x9BEC, {0x60DE}}, {0x9BF6, {0x6FB6}},
            {0x9C42, {0x8F36}}, {0x9C53, {0x4FBB}}, {0x9C62, {0x71DF}}, {0x9C68, {0x9104}}, {0x9C6B, {0x9DF0}},
            {0x9C77, {0x83CF}}, {0x9CBC, {0x5C10}}, {0x9CBD, {0x79E3}}, {0x9CD0, {0x5A67}}, {0x9D57, {0x8F0B}},
            {0x9D5A, {0x7B51}}, {0x9DC4, {0x62D0}}, {0x9EA9, {0x6062}}, {0x9EEF, {0x75F9}}, {0x9EFD, {0x6C4A}},
            {0x9F60, {0x9B2E}}, {0x9F66, {0x9F17}}, {0x9FCB, {0x50ED}}, {0x9FD8, {0x5F0C}}, {0xA063, {0x880F}},
            {0xA077, {0x62CE}}, {0xA0D5, {0x7468}}, {0xA0DF, {0x7162}}, {0xA0E4, {0x7250}}, {0xA145, {0x2027}},
            {0xA14E, {0xFE51}}, {0xA1C2, {0x00AF}}, {0xA1E3, {0xFF5E}}, {0xA1F2, {0x2295}}, {0xA1F3, {0x2299}},
            {0xA241, {0x2215}}, {0xA242, {0xFE68}}, {0xA244, {0xFFE5}}, {0xA246, {0xFFE0}}, {0xA247, {0xFFE1}},
            {0xA3E0, {0x2421}}, {0xA3E1, {0x20AC}}, {0xC6CF, {0x5EF4}}, {0xC6D3, {0x65E0}}, {0xC6D5, {0x7676}},
            {0xC6D7, {0x96B6}}, {0xC6DE, {0x3003}}, {0xC6DF, {0x4EDD}}, {0xFA5F, {0x5029}}, {0xFA66, {0x507D}},
            {0xFABD, {0x5305}}, {0xFAC5, {0x5344}}, {0xFAD5, {0x537F}}, {0xFB48, {0x5605}}, {0xFBB8, {0x5A77}},
            {0xFBF3, {0x5E75}}, {0xFBF9, {0x5ED0}}, {0xFC4F, {0x5F58}}, {0xFC6C, {0x60A4}}, {0xFCB9, {0x6490}},
            {0xFCE2, {0x6674}}, {0xFCF1, {0x675E}}, {0xFDB7, {0x6C9C}}, {0xFDB8, {0x6E1D}}, {0xFDBB, {0x6E2F}},
            {0xFDF1, {0x716E}}, {0xFE52, {0x732A}}, {0xFE6F, {0x745C}}, {0xFEAA, {0x74E9}}, {0xFEDD, {0x7809}},
        };
        // The control pictures of NUL to US.
        for (char16_t i = 0; i < 32; ++i) {
            cells.push_back({std::uint16_t(0xA3C0 + i), {char32_t(0x2400 + i)}});
        }
        return std::make_unique<const TwoByteTable>(makeTwoByteTable("BIG5-HKSCS", kBig5Layout, cells));
    }();
    return *table;
}

// The four-byte sequences of gb18030 are numbered from 0x81 0x30 0x81 0x30 on.
constexpr int kFirstSupplementaryFourByte = 189000;
constexpr int kLastFourByte = 1237575;
constexpr int kLastBMPFourByte = 39419;

int fourByteNumber(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4)
{
    return (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
}

QByteArray fourBytesOf(int number)
{
    const int b4 = number % 10;
    number /= 10;
    const int b3 = number % 126;
    number /= 126;
    const int b2 = number % 10;
    const int b1 = number / 10;
    return QByteArray(1, char(0x81 + b1)) + char(0x30 + b2) + char(0x81 + b3) + char(0x30 + b4);
}

// The characters of the Basic Multilingual Plane's four-byte sequences, by number. The
// system's GB18030 of 2022 takes the sequences of ten vertical forms and eight ideographs as no
// text since those characters moved to two-byte cells; the web still reads them as before.
struct FourByteTable {
    std::vector<char16_t> characters;
    ByteSequences bytes;
};

const FourByteTable& gb18030FourByteTable()
{
    static const std::unique_ptr<const FourByteTable> table = [] {
        auto made = std::make_unique<FourByteTable>();
        made->characters.resize(kLastBMPFourByte + 1);
        const SystemDecoder decoder("GB18030");
        for (int number = 0; number <= kLastBMPFourByte; ++number) {
            const QByteArray four = fourBytesOf(number);
            const Character c = decoder({static_cast<unsigned char>(four[0]), static_cast<unsigned char>(four[1]),
                                         static_cast<unsigned char>(four[2]), static_cast<unsigned char>(four[3])});
            made->characters[size_t(number)] = c.second == 0 && c.first < 0x10000 ? char16_t(c.first) : 0;
        }
        const auto run = [&made](int first, char16_t from, int count) {
            for (int i = 0; i < count; ++i) {
                made->characters[size_t(first + i)] = char16_t(from + i);
            }
        };
        run(fourByteNumber(0x82, 0x35, 0x90, 0x37), 0x9FB4, 8);
        run(fourByteNumber(0x84, 0x31, 0x82, 0x36), 0xFE10, 10);
        // The one sequence the standard of 2005 moved: the web reads it so.
        made->characters[7457] = 0xE7C7;
        for (int number = 0; number <= kLastBMPFourByte; ++number) {
            if (made->characters[size_t(number)] != 0) {
                made->bytes.add(made->characters[size_t(number)], fourBytesOf(number));
            }
        }
        made->bytes.seal();
        return made;
    }();
    return *table;
}

// One character of a two-byte table, at `at`.
Step takeTwoByteCell(const TwoByteTable& table, const TwoByteLayout& layout, const unsigned char*& at,
                     const unsigned char* inEnd, unsigned char*& to)
{
    if (inEnd - at < 2) {
        return Step::cutOff;
    }
    const int cell = layout.cell(at[0], at[1]);
    const Character c = cell < 0 ? Character{} : table.cells[size_t(cell)];
    if (c.first == 0) {
        return Step::notText;
    }
    to = putUTF8(to, c.first);
    if (c.second != 0) {
        to = putUTF8(to, c.second);
    }
    at += 2;
    return Step::converted;
}

// ASCII, and a cell of the table for every other lead byte.
int twoByteToUTF8(const TwoByteTable& table, const TwoByteLayout& layout, unsigned char* out, int* outlen,
                  const unsigned char* in, int* inlen)
{
    return convert(out, outlen, in, inlen,
                   [&](const unsigned char*& at, const unsigned char* inEnd, unsigned char*& to,
                       const unsigned char* end) {
                       if (end - to < 8) {
                           return Step::outputFull;
                       }
                       if (*at < 0x80) {
                           *to++ = *at++;
                           return Step::converted;
                       }
                       return takeTwoByteCell(table, layout, at, inEnd, to);
                   });
}

int eucKRToUTF8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    return twoByteToUTF8(eucKRTable(), kEUCKRLayout, out, outlen, in, inlen);
}

int big5ToUTF8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    return twoByteToUTF8(big5Table(), kBig5Layout, out, outlen, in, inlen);
}

bool isDigitByte(unsigned char byte)
{
    return byte >= 0x30 && byte <= 0x39;
}

int gb18030ToUTF8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const TwoByteTable& table = gb18030Table();
    const FourByteTable& fourBytes = gb18030FourByteTable();
    return convert(out, outlen, in, inlen,
                   [&](const unsigned char*& at, const unsigned char* inEnd, unsigned char*& to,
                       const unsigned char* end) {
                       if (end - to < 4) {
                           return Step::outputFull;
                       }
                       if (*at < 0x80) {
                           *to++ = *at++;
                           return Step::converted;
                       }
                       if (*at == 0x80) { // GBK's euro sign
                           to = putUTF8(to, 0x20AC);
                           ++at;
                           return Step::converted;
                       }
                       if (inEnd - at >= 2 && isDigitByte(at[1])) {
                           if (inEnd - at < 4) {
                               return Step::cutOff;
                           }
                           if (at[0] == 0xFF || at[2] < 0x81 || at[2] > 0xFE || !isDigitByte(at[3])) {
                               return Step::notText;
                           }
                           const int number = fourByteNumber(at[0], at[1], at[2], at[3]);
                           char32_t c = 0;
                           if (number <= kLastBMPFourByte) {
                               c = fourBytes.characters[size_t(number)];
                           } else if (number >= kFirstSupplementaryFourByte && number <= kLastFourByte) {
                               c = 0x10000 + char32_t(number - kFirstSupplementaryFourByte);
                           }
                           if (c == 0) {
                               return Step::notText;
                           }
                           to = putUTF8(to, c);
                           at += 4;
                           return Step::converted;
                       }
                       return takeTwoByteCell(table, kGB18030Layout, at, inEnd, to);
                   });
}

int utf8ToEUCKR(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const TwoByteTable& table = eucKRTable();
    return fromUTF8(out, outlen, in, inlen, [&table](char32_t c) -> std::optional<QByteArray> {
        return c < 0x80 ? QByteArray(1, char(c)) : table.bytes.of(c);
    });
}

// The second code point of a Big5 cell that stands for two came with the first one's bytes.
int utf8ToBig5(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const TwoByteTable& table = big5Table();
    return fromUTF8(out, outlen, in, inlen, [&table](char32_t c) -> std::optional<QByteArray> {
        if (c < 0x80) {
            return QByteArray(1, char(c));
        }
        if (c == 0x0304 || c == 0x030C) {
            return table.bytes.of(c).value_or(QByteArray());
        }
        return table.bytes.of(c);
    });
}

int utf8ToGB18030(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const TwoByteTable& table = gb18030Table();
    const FourByteTable& fourBytes = gb18030FourByteTable();
    return fromUTF8(out, outlen, in, inlen, [&](char32_t c) -> std::optional<QByteArray> {
        if (c < 0x80) {
            return QByteArray(1, char(c));
        }
        if (c >= 0x10000) {
            return fourBytesOf(kFirstSupplementaryFourByte + int(c - 0x10000));
        }
        if (std::optional<QByteArray> pair = table.bytes.of(c)) {
            return pair;
        }
        return fourBytes.bytes.of(c);
    });
}

// The labels the web reads as no text at all: nothing in such a document is text.
int replacementToUTF8(unsigned char*, int* outlen, const unsigned char*, int* inlen)
{
    *outlen = 0;
    *inlen = 0;
    return kNotText;
}

int utf8ToReplacement(unsigned char*, int* outlen, const unsigned char*, int* inlen)
{
    *outlen = 0;
    *inlen = 0;
    return kNotText;
}

// --- EUC-JP ----------------------------------------------------------------------------------

// EUC-JP's two code sets of 94 × 94 cells: JIS X 0208 with Windows' additions, reached by two
// bytes from 0xA1 to 0xFE, and JIS X 0212, reached by 0x8F and two such bytes. 0 marks a cell
// without a character.
// Shift_JIS numbers the same cells on, through its lead bytes 0x81 to 0x9F and 0xE0 to 0xFC and
// its 188 trail bytes: the user's own characters and IBM's kanji follow JIS X 0208's 94 rows.
constexpr int kJIS0208Cells = 94 * 94;
constexpr int kShiftJISCells = 60 * 188;

struct EUCJPTables {
    std::array<char16_t, kShiftJISCells> jis0208{};
    std::array<char16_t, 94 * 94> jis0212{};
    // Each character's bytes, the first cell that has it (JIS X 0208 before JIS X 0212).
    QHash<char16_t, QByteArray> bytes;
};

// A cell's lead and trail byte in Shift_JIS.
QByteArray shiftJISPair(int cell)
{
    const int lead = cell / 188;
    const int trail = cell % 188;
    return QByteArray(1, char(lead < 0x1F ? lead + 0x81 : lead + 0xC1)) + char(trail < 0x3F ? trail + 0x40 : trail + 0x41);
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
        for (int pointer = 0; pointer < kShiftJISCells; ++pointer) {
            tables.jis0208[pointer] = convertOne(windows31J, shiftJISPair(pointer).constData(), 2);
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
    for (int pointer = kJIS0208Cells - 1; pointer >= 0; --pointer) {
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
    return convertCharacters(out, outlen, in, inlen, [&tables](const unsigned char* at, const unsigned char* inEnd) {
        const unsigned char lead = at[0];
        if (lead < 0x80) {
            return CharacterRead{Step::converted, lead, 1};
        }
        const int length = lead == 0x8F ? 3 : 2;
        if (inEnd - at < length) {
            return CharacterRead{Step::cutOff}; // the rest of the character comes with the next input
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
        return cellRead(c, length);
    });
}

int utf8ToEUCJP(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const EUCJPTables& tables = eucJPTables();
    return fromUTF8(out, outlen, in, inlen, [&tables](char32_t c) -> std::optional<QByteArray> {
        if (c < 0x80) {
            return QByteArray(1, char(c));
        }
        if (c >= 0xFF61 && c <= 0xFF9F) {
            return QByteArray("\x8E") + char(c - 0xFF61 + 0xA1);
        }
        const QByteArray bytes = c < 0x10000 ? tables.bytes.value(char16_t(c)) : QByteArray();
        return bytes.isEmpty() ? std::nullopt : std::optional<QByteArray>(bytes);
    });
}

// --- Shift_JIS --------------------------------------------------------------------------------

bool isShiftJISLead(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The first of the user's own cells (lead byte 0xF0) and the number of them, read as the private
// characters from U+E000 on.
constexpr int kFirstUserCell = kJIS0208Cells;
constexpr int kUserCells = 1880;

char32_t shiftJISCharacter(const EUCJPTables& tables, int cell)
{
    return cell >= kFirstUserCell && cell < kFirstUserCell + kUserCells ? char32_t(0xE000 + cell - kFirstUserCell)
                                                                        : char32_t(tables.jis0208[size_t(cell)]);
}

// ASCII, the byte 0x80 as U+0080, the half-width katakana in one byte, and a cell of the table
// for a lead byte and a trail byte; nothing else is text (0xA0 and 0xFD to 0xFF among them).
int shiftJISToUTF8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const EUCJPTables& tables = eucJPTables();
    return convertCharacters(out, outlen, in, inlen, [&tables](const unsigned char* at, const unsigned char* inEnd) {
        const unsigned char lead = at[0];
        if (lead <= 0x80 || (lead >= 0xA1 && lead <= 0xDF)) {
            return CharacterRead{Step::converted, lead <= 0x80 ? char32_t(lead) : char32_t(0xFF61 - 0xA1 + lead), 1};
        }
        if (!isShiftJISLead(lead)) {
            return CharacterRead{Step::notText};
        }
        if (inEnd - at < 2) {
            return CharacterRead{Step::cutOff};
        }
        const unsigned char trail = at[1];
        if (trail < 0x40 || trail == 0x7F || trail > 0xFC) {
            return CharacterRead{Step::notText};
        }
        const int cell = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
        return cellRead(shiftJISCharacter(tables, cell), 2);
    });
}

// Each character's bytes in Shift_JIS: the first cell that has it.
const ByteSequences& shiftJISSequences()
{
    static const std::unique_ptr<const ByteSequences> sequences = [] {
        auto made = std::make_unique<ByteSequences>();
        const EUCJPTables& tables = eucJPTables();
        for (int cell = 0; cell < kShiftJISCells; ++cell) {
            if (const char32_t c = shiftJISCharacter(tables, cell)) {
                made->add(c, shiftJISPair(cell));
            }
        }
        made->seal();
        return made;
    }();
    return *sequences;
}

int utf8ToShiftJIS(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const ByteSequences& sequences = shiftJISSequences();
    return fromUTF8(out, outlen, in, inlen, [&sequences](char32_t c) -> std::optional<QByteArray> {
        if (c <= 0x80) {
            return QByteArray(1, char(c));
        }
        if (c >= 0xFF61 && c <= 0xFF9F) {
            return QByteArray(1, char(c - 0xFF61 + 0xA1));
        }
        return sequences.of(c);
    });
}

// --- ISO-2022-JP ------------------------------------------------------------------------------

// What the escape sequences switch the bytes that follow to: ASCII, JIS X 0201 Roman (ASCII with
// the yen sign and the overline in place of the backslash and the tilde), the half-width
// katakana, or JIS X 0208 in two bytes a character (with Windows' additions, as in EUC-JP).
enum class ISO2022JPMode : std::uint8_t { ascii, roman, katakana, jis0208 };

// Where a document read in ISO-2022-JP stands between two calls of its decoder. libxml2 hands a
// decoder one document's bytes in order, in pieces, with no place for what the escape sequences
// so far switched to: a parse reads one document at a time on its thread and keeps it here, and
// it starts over whenever the decoder is handed out for a document.
struct ISO2022JPState {
    ISO2022JPMode mode = ISO2022JPMode::ascii;
    // The last thing read was an escape sequence: a second one right after it is no text.
    bool escaped = false;
};

thread_local ISO2022JPState iso2022JPState;

std::optional<ISO2022JPMode> escapedMode(unsigned char introducer, unsigned char finalByte)
{
    if (introducer == '(') {
        switch (finalByte) {
        case 'B':
            return ISO2022JPMode::ascii;
        case 'J':
            return ISO2022JPMode::roman;
        case 'I':
            return ISO2022JPMode::katakana;
        default:
            return std::nullopt;
        }
    }
    if (introducer == '$' && (finalByte == '@' || finalByte == 'B')) {
        return ISO2022JPMode::jis0208;
    }
    return std::nullopt;
}

bool isJISByte(unsigned char byte)
{
    return byte >= 0x21 && byte <= 0x7E;
}

int iso2022JPToUTF8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const EUCJPTables& tables = eucJPTables();
    ISO2022JPState& state = iso2022JPState;
    return convert(
        out, outlen, in, inlen,
        [&](const unsigned char*& at, const unsigned char* inEnd, unsigned char*& to, const unsigned char* end) {
            if (end - to < 3) {
                return Step::outputFull;
            }
            const unsigned char byte = at[0];
            if (byte == 0x1B) {
                if (inEnd - at >= 2 && at[1] != '(' && at[1] != '$') {
                    return Step::notText;
                }
                if (inEnd - at < 3) {
                    return Step::cutOff;
                }
                const std::optional<ISO2022JPMode> mode = escapedMode(at[1], at[2]);
                if (!mode || state.escaped) {
                    return Step::notText;
                }
                state = {*mode, true};
                at += 3;
                return Step::converted;
            }
            char32_t c = 0;
            qsizetype length = 1;
            switch (state.mode) {
            case ISO2022JPMode::ascii:
            case ISO2022JPMode::roman:
                if (byte > 0x7F || byte == 0x0E || byte == 0x0F) {
                    return Step::notText;
                }
                c = state.mode == ISO2022JPMode::roman && byte == 0x5C   ? char32_t(0x00A5)
                    : state.mode == ISO2022JPMode::roman && byte == 0x7E ? char32_t(0x203E)
                                                                         : char32_t(byte);
                break;
            case ISO2022JPMode::katakana:
                if (byte < 0x21 || byte > 0x5F) {
                    return Step::notText;
                }
                c = char32_t(0xFF61 - 0x21 + byte);
                break;
            case ISO2022JPMode::jis0208:
                if (!isJISByte(byte)) {
                    return Step::notText;
                }
                if (inEnd - at < 2) {
                    return Step::cutOff;
                }
                if (!isJISByte(at[1])) {
                    return Step::notText;
                }
                c = tables.jis0208[(byte - 0x21) * 94 + (at[1] - 0x21)];
                length = 2;
                if (c == 0) {
                    return Step::notText;
                }
                break;
            }
            to = putUTF8(to, c);
            at += length;
            state.escaped = false;
            return Step::converted;
        });
}

// Writes text back with the escape sequences it needs, as from a document's start; libxml2 uses
// it only to tell how far into the document's own bytes it has read.
int utf8ToISO2022JP(unsigned char* out, int* outlen, const unsigned char* in, int* inlen)
{
    const EUCJPTables& tables = eucJPTables();
    ISO2022JPMode mode = ISO2022JPMode::ascii;
    return fromUTF8(out, outlen, in, inlen, [&](char32_t c) -> std::optional<QByteArray> {
        ISO2022JPMode wanted = ISO2022JPMode::jis0208;
        QByteArray bytes;
        if (c < 0x80) {
            wanted = ISO2022JPMode::ascii;
            bytes = QByteArray(1, char(c));
        } else if (c >= 0xFF61 && c <= 0xFF9F) {
            wanted = ISO2022JPMode::katakana;
            bytes = QByteArray(1, char(c - 0xFF61 + 0x21));
        } else {
            bytes = c < 0x10000 ? tables.bytes.value(char16_t(c)) : QByteArray();
            if (bytes.size() != 2) {
                return std::nullopt; // JIS X 0212 has no escape here
            }
            bytes[0] = char(bytes[0] & 0x7F);
            bytes[1] = char(bytes[1] & 0x7F);
        }
        if (wanted != mode) {
            mode = wanted;
            bytes.prepend(wanted == ISO2022JPMode::ascii      ? "\x1B(B"
                          : wanted == ISO2022JPMode::katakana ? "\x1B(I"
                                                              : "\x1B$B");
        }
        return bytes;
    });
}

// --- Decoders libxml2 is handed ----------------------------------------------------------------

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

template <int... Index>
std::array<xmlCharEncodingHandlerPtr, kSingleByteCount> makeSingleByteDecoders(
    std::integer_sequence<int, Index...>)
{
    return {ownDecoder(kSingleByteEncodings[Index].decoderName, &singleByteInput<Index>,
                       &singleByteOutput<Index>)...};
}

xmlCharEncodingHandlerPtr singleByteDecoder(int index)
{
    static const std::array<xmlCharEncodingHandlerPtr, kSingleByteCount> decoders = [] {
        singleByteTables();
        return makeSingleByteDecoders(std::make_integer_sequence<int, kSingleByteCount>());
    }();
    return decoders[size_t(index)];
}

// Each table is made before its decoder is handed out, so parses on several threads at once
// only ever read it.
xmlCharEncodingHandlerPtr multiByteDecoder(Encoding encoding)
{
    switch (encoding) {
    case Encoding::gb18030: {
        static const xmlCharEncodingHandlerPtr decoder = [] {
            gb18030Table();
            gb18030FourByteTable();
            return ownDecoder("WAVELORE-WEB-GB18030", &gb18030ToUTF8, &utf8ToGB18030);
        }();
        return decoder;
    }
    case Encoding::big5: {
        static const xmlCharEncodingHandlerPtr decoder = [] {
            big5Table();
            return ownDecoder("WAVELORE-WEB-BIG5", &big5ToUTF8, &utf8ToBig5);
        }();
        return decoder;
    }
    case Encoding::eucKR: {
        static const xmlCharEncodingHandlerPtr decoder = [] {
            eucKRTable();
            return ownDecoder("WAVELORE-WEB-EUC-KR", &eucKRToUTF8, &utf8ToEUCKR);
        }();
        return decoder;
    }
    case Encoding::eucJP: {
        static const xmlCharEncodingHandlerPtr decoder = [] {
            eucJPTables();
            return ownDecoder("WAVELORE-WEB-EUC-JP", &eucJPToUTF8, &utf8ToEUCJP);
        }();
        return decoder;
    }
    case Encoding::iso2022JP: {
        static const xmlCharEncodingHandlerPtr decoder = [] {
            eucJPTables();
            return ownDecoder("WAVELORE-WEB-ISO-2022-JP", &iso2022JPToUTF8, &utf8ToISO2022JP);
        }();
        iso2022JPState = {};
        return decoder;
    }
    case Encoding::shiftJIS: {
        static const xmlCharEncodingHandlerPtr decoder = [] {
            shiftJISSequences();
            return ownDecoder("WAVELORE-WEB-SHIFT_JIS", &shiftJISToUTF8, &utf8ToShiftJIS);
        }();
        return decoder;
    }
    default: {
        static const xmlCharEncodingHandlerPtr decoder =
            ownDecoder("WAVELORE-WEB-REPLACEMENT", &replacementToUTF8, &utf8ToReplacement);
        return decoder;
    }
    }
}

} // namespace

QByteArray Layout::unitOf(char ascii) const
{
    switch (units) {
    case Units::utf16le:
        return QByteArray(1, ascii) + '\0';
    case Units::utf16be:
        return QByteArray(1, '\0') + ascii;
    case Units::bytes:
        break;
    }
    return QByteArray(1, ascii);
}

Layout layoutOf(QByteArrayView document)
{
    if (document.startsWith("\xEF\xBB\xBF")) {
        return {Layout::Units::bytes, 3};
    }
    if (document.startsWith("\xFF\xFE")) {
        return {Layout::Units::utf16le, 2};
    }
    if (document.startsWith("\xFE\xFF")) {
        return {Layout::Units::utf16be, 2};
    }
    if (document.startsWith(QByteArrayView("<\0?\0", 4))) {
        return {Layout::Units::utf16le, 0};
    }
    if (document.startsWith(QByteArrayView("\0<\0?", 4))) {
        return {Layout::Units::utf16be, 0};
    }
    return {};
}

QByteArray declaredLabel(const QByteArray& markup)
{
    // The declaration, however long.
    if (!markup.startsWith("<?xml") || markup.size() < 6 || !isLabelBlank(markup[5])) {
        return {};
    }
    const qsizetype end = markup.indexOf("?>", 5);
    const QByteArrayView declaration = end < 0 ? QByteArrayView() : QByteArrayView(markup).first(end);
    qsizetype at = declaration.indexOf("encoding");
    if (at < 0) {
        return {};
    }
    at += 8;
    while (at < declaration.size() && isLabelBlank(declaration[at])) {
        ++at;
    }
    if (at >= declaration.size() || declaration[at] != '=') {
        return {};
    }
    ++at;
    while (at < declaration.size() && isLabelBlank(declaration[at])) {
        ++at;
    }
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) {
        return {};
    }
    const qsizetype close = declaration.indexOf(declaration[at], at + 1);
    return close < 0 ? QByteArray() : declaration.sliced(at + 1, close - at - 1).toByteArray();
}

QByteArray markupOf(const QByteArray& document, const Layout& layout)
{
    const qsizetype from = std::min(layout.markLength, document.size());
    if (layout.units == Layout::Units::bytes) {
        return QByteArray::fromRawData(document.constData() + from, document.size() - from);
    }
    const bool littleEndian = layout.units == Layout::Units::utf16le;
    const qsizetype units = (document.size() - from) / 2;
    QByteArray markup(units, Qt::Uninitialized);
    const auto* bytes = reinterpret_cast<const unsigned char*>(document.constData() + from);
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned unit = littleEndian ? bytes[2 * i] | bytes[2 * i + 1] << 8 : bytes[2 * i] << 8 | bytes[2 * i + 1];
        markup[i] = unit < 0x80 ? char(unit) : char(0x80);
    }
    return markup;
}

std::optional<QString> documentText(const QByteArray& document)
{
    const Layout layout = layoutOf(document);
    const QByteArrayView text = QByteArrayView(document).sliced(std::min(layout.markLength, document.size()));
    if (layout.units != Layout::Units::bytes) {
        return QStringDecoder(layout.units == Layout::Units::utf16le ? QStringConverter::Utf16LE
                                                                      : QStringConverter::Utf16BE)
            .decode(text);
    }
    // A declaration after blanks names the encoding all the same.
    QByteArray markup = markupOf(document, layout);
    qsizetype blanks = 0;
    while (blanks < markup.size() && isLabelBlank(markup[blanks])) {
        ++blanks;
    }
    const Reading reading = readingOf(layout, declaredLabel(markup.sliced(blanks)));
    if (!reading.decided) {
        return std::nullopt;
    }
    if (!reading.decoder || !reading.decoder->input) {
        return QString::fromUtf8(text);
    }
    startOver();
    QByteArray utf8;
    std::vector<unsigned char> block(64 * 1024);
    for (qsizetype at = 0; at < text.size();) {
        int taken = int(std::min<qsizetype>(text.size() - at, 8 * 1024));
        int made = int(block.size());
        const int result = reading.decoder->input(block.data(), &made,
                                                  reinterpret_cast<const unsigned char*>(text.data() + at), &taken);
        utf8.append(reinterpret_cast<const char*>(block.data()), std::max(made, 0));
        at += taken;
        if (result < 0 || taken == 0) {
            break;
        }
    }
    return QString::fromUtf8(utf8);
}

QString unreadEncodingOf(QByteArrayView document)
{
    static constexpr std::string_view kUTF32Starts[] = {
        {"\x00\x00\xFE\xFF", 4}, {"\xFF\xFE\x00\x00", 4}, {"\x00\x00\x00<", 4},
        {"<\x00\x00\x00", 4},     {"\x00\x00<\x00", 4},     {"\x00<\x00\x00", 4},
    };
    for (const std::string_view start : kUTF32Starts) {
        if (document.startsWith(QByteArrayView(start.data(), qsizetype(start.size())))) {
            return QStringLiteral("UTF-32");
        }
    }
    if (document.startsWith("\x4C\x6F\xA7\x94")) {
        return QStringLiteral("EBCDIC");
    }
    return {};
}

bool namesUnreadEncoding(QByteArrayView label)
{
    const QByteArray name = labelName(label);
    for (const char* wide : {"utf-32", "utf32", "x-utf-32", "ucs-4", "ucs4", "x-ucs4", "iso-10646-ucs-4", "csucs4"}) {
        if (name.startsWith(wide)) {
            return true;
        }
    }
    if (name.contains("ebcdic")) {
        return true;
    }
    // The EBCDIC code pages by their IBM numbers: "IBM037", "cp500", "IBM-1047", "csIBM273".
    static const QRegularExpression codePage(
        QStringLiteral("^(cs)?(ibm|cp)-?0*(37|273|277|278|280|284|285|290|297|420|423|424|500|870|871|875|880|905|"
                       "918|1025|1026|1047|114[0-9])$"));
    return codePage.match(QString::fromLatin1(name)).hasMatch();
}

void startOver()
{
    iso2022JPState = {};
}

Reading readingOf(const Layout& layout, QByteArrayView declaredLabel)
{
    // A mark, or a declaration that reads in UTF-16, decides.
    switch (layout.units) {
    case Layout::Units::utf16le:
        return {xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UTF16LE), true};
    case Layout::Units::utf16be:
        return {xmlGetCharEncodingHandler(XML_CHAR_ENCODING_UTF16BE), true};
    case Layout::Units::bytes:
        break;
    }
    if (layout.markLength > 0 || declaredLabel.isEmpty()) {
        return {nullptr, true};
    }
    const std::optional<LabelledEncoding> labelled = encodingOf(declaredLabel);
    if (!labelled) {
        return {};
    }
    switch (labelled->encoding) {
    case Encoding::utf8:
    case Encoding::utf16be:
    case Encoding::utf16le:
        return {nullptr, true};
    case Encoding::singleByte:
        return {singleByteDecoder(labelled->singleByte), true};
    case Encoding::gb18030:
    case Encoding::big5:
    case Encoding::eucKR:
    case Encoding::eucJP:
    case Encoding::iso2022JP:
    case Encoding::shiftJIS:
    case Encoding::replacement:
        return {multiByteDecoder(labelled->encoding), true};
    }
    return {};
}

QByteArray charsetOf(QByteArrayView contentType)
{
    for (QByteArrayView parameter : QByteArray::fromRawData(contentType.data(), contentType.size()).split(';')) {
        const qsizetype equals = parameter.indexOf('=');
        if (equals > 0 && parameter.first(equals).trimmed().compare("charset", Qt::CaseInsensitive) == 0) {
            QByteArrayView value = parameter.sliced(equals + 1).trimmed();
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.sliced(1, value.size() - 2).trimmed();
            }
            return value.toByteArray();
        }
    }
    return {};
}

QList<QByteArray> labelsInTurn(const Layout& layout, QByteArrayView declaredLabel, QByteArrayView servedLabel)
{
    const QList<QByteArray> declared{declaredLabel.toByteArray()};
    if (layout.units != Layout::Units::bytes || layout.markLength > 0 || servedLabel.isEmpty()) {
        return declared;
    }
    const Reading byDeclaration = readingOf(layout, declaredLabel);
    const Reading byServer = readingOf(layout, servedLabel);
    if (!byServer.decided || (byServer.decoder == byDeclaration.decoder && byServer.decided == byDeclaration.decided)) {
        return declared;
    }
    const auto isUTF8 = [](const Reading& reading) { return reading.decided && !reading.decoder; };
    if (isUTF8(byDeclaration)) {
        return {declaredLabel.toByteArray(), servedLabel.toByteArray()};
    }
    return {servedLabel.toByteArray(), declaredLabel.toByteArray()};
}

} // namespace Wavelore::FeedEncodings
