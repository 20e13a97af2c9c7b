#include "SnipwiseKit/MP3Checksum.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Snipwise::MediaExporter {

namespace {

// The checksum's polynomial, x^16 + x^15 + x^2 + 1, without its x^16 and with its bits
// reflected: in a checksum value the top bit stands for 1, the next for x, and so on.
constexpr quint16 kPolynomial = 0xA001;
constexpr quint16 kOne = 0x8000;

// Table lookups, sixteen bytes a step.
class TableChecksum {
public:
    TableChecksum()
    {
        for (int i = 0; i < 256; ++i) {
            quint16 crc = quint16(i);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1) ? quint16((crc >> 1) ^ kPolynomial) : quint16(crc >> 1);
            }
            m_tables[0][i] = crc;
        }
        for (int k = 1; k < kSlice; ++k) {
            for (int i = 0; i < 256; ++i) {
                const quint16 previous = m_tables[k - 1][i];
                m_tables[k][i] = quint16((previous >> 8) ^ m_tables[0][previous & 0xFF]);
            }
        }
    }

    quint16 update(quint16 crc, const std::uint8_t* p, std::size_t n) const
    {
        for (; n >= kSlice; n -= kSlice, p += kSlice) {
            // The checksum so far meets the first two bytes; each byte's table moves it past
            // the bytes that follow it in the slice. Four partial sums, so that the lookups do
            // not wait for each other.
            const quint16 first = quint16(crc ^ (p[0] | (p[1] << 8)));
            quint16 parts[4] = {quint16(m_tables[kSlice - 1][first & 0xFF] ^ m_tables[kSlice - 2][first >> 8]), 0, 0,
                                0};
            for (int i = 2; i < kSlice; ++i) {
                parts[i % 4] ^= m_tables[kSlice - 1 - i][p[i]];
            }
            crc = quint16((parts[0] ^ parts[1]) ^ (parts[2] ^ parts[3]));
        }
        for (; n > 0; --n, ++p) {
            crc = quint16((crc >> 8) ^ m_tables[0][(crc ^ *p) & 0xFF]);
        }
        return crc;
    }

private:
    static constexpr int kSlice = 16;
    quint16 m_tables[kSlice][256] = {};
};

const TableChecksum& tableChecksum()
{
    static const TableChecksum instance;
    return instance;
}

// Two checksum values multiplied as polynomials modulo the checksum's polynomial.
quint16 multiplied(quint16 a, quint16 b)
{
    quint16 product = 0;
    for (quint16 bit = kOne; bit != 0; bit >>= 1) {
        if (a & bit) {
            product ^= b;
        }
        b = (b & 1) ? quint16((b >> 1) ^ kPolynomial) : quint16(b >> 1); // b times x
    }
    return product;
}

// x^n modulo the checksum's polynomial, by squaring.
quint16 powerOfX(qint64 n)
{
    quint16 result = kOne;
    for (quint16 power = kOne >> 1; n > 0; n >>= 1) {
        if (n & 1) {
            result = multiplied(result, power);
        }
        power = multiplied(power, power);
    }
    return result;
}

#if defined(__x86_64__)

// Carry-less multiplication folds the data sixteen bytes at a time. A block of bytes counts
// as its polynomial times x to the number of bits after it, and only the remainder modulo the
// checksum's polynomial matters: so a block can be replaced by its product with x^distance
// (reduced) added to a block that distance further on. In a register loaded from memory, bit i
// stands for x^(127 - i): the first eight bytes are the higher half.

// What moves a block `bits` further on: x^(bits + 64) for its first eight bytes and x^bits for
// its last eight, each reduced and as a 64-bit reflected value. A product of two reflected
// values comes out one place short, which a power one lower makes up.
__m128i foldConstants(int bits)
{
    const auto reflected64 = [](quint16 value) { return qint64(quint64(value) << 48); };
    return _mm_set_epi64x(reflected64(powerOfX(bits - 1)), reflected64(powerOfX(bits + 63)));
}

__attribute__((target("pclmul,sse2"))) inline __m128i folded(__m128i block, __m128i constants, __m128i onto)
{
    const __m128i higher = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i lower = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(higher, lower), onto);
}

__attribute__((target("pclmul,sse2"))) inline __m128i loaded(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 64 bytes: four blocks folded side by side 64 bytes on, then onto each other, then
// sixteen bytes at a time; the last block and the tail go through the table.
__attribute__((target("pclmul,sse2"))) quint16 carrylessChecksum(quint16 crc, const std::uint8_t* p, std::size_t n)
{
    static const __m128i by512 = foldConstants(512);
    static const __m128i by128 = foldConstants(128);
    // The checksum so far counts as if it were added to the first two bytes.
    __m128i x0 = _mm_xor_si128(loaded(p), _mm_cvtsi32_si128(crc));
    __m128i x1 = loaded(p + 16);
    __m128i x2 = loaded(p + 32);
    __m128i x3 = loaded(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
        x0 = folded(x0, by512, loaded(p));
        x1 = folded(x1, by512, loaded(p + 16));
        x2 = folded(x2, by512, loaded(p + 32));
        x3 = folded(x3, by512, loaded(p + 48));
    }
    __m128i x = folded(folded(folded(x0, by128, x1), by128, x2), by128, x3);
    for (; n >= 16; p += 16, n -= 16) {
        x = folded(x, by128, loaded(p));
    }
    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    return tableChecksum().update(tableChecksum().update(0, last, 16), p, n);
}

bool canMultiplyCarryless()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return can;
}

#endif

} // namespace

quint16 mp3Checksum(quint16 crc, std::span<const std::uint8_t> bytes)
{
#if defined(__x86_64__)
    if (bytes.size() >= 64 && canMultiplyCarryless()) {
        return carrylessChecksum(crc, bytes.data(), bytes.size());
    }
#endif
    return tableChecksum().update(crc, bytes.data(), bytes.size());
}

quint16 advancedChecksum(quint16 crc, qint64 bytes)
{
    return bytes > 0 ? multiplied(crc, powerOfX(8 * bytes)) : crc;
}

} // namespace Snipwise::MediaExporter
