#pragma once

// The pieces of H.264 syntax the MP4 cutter reads and writes where it joins pictures: coding unit
// payloads as the decoder reads them, bit-level reading and writing, and the parameter sets.
#include "SnipwiseKit/MP4StreamCutter.h"

#include <QByteArray>

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace Snipwise::MP4StreamCutter::H264 {

constexpr int kSliceUnit = 1;
constexpr int kPartitionUnit = 2; // partitions 2 to 4
constexpr int kIDRUnit = 5;
constexpr int kSupplementUnit = 6;
constexpr int kSequenceSetUnit = 7;
constexpr int kPictureSetUnit = 8;

inline int unitTypeOf(Bytes bytes, const PictureUnit& unit)
{
    return bytes[std::size_t(unit.header)] & 0x1F;
}

// A unit's payload after its header byte as the decoder reads it (without the bytes that keep
// start codes out of it), up to `limit` bytes, with each byte's input offset.
struct Payload {
    std::vector<std::uint8_t> bytes;
    std::vector<qint64> at;
    bool isWhole = false;
};

Payload unescaped(Bytes bytes, const PictureUnit& unit, qint64 limit);
// Appends bytes as a unit holds them: a 3 goes before any byte up to 3 that follows two zeros.
void appendEscaped(QByteArray& out, const std::vector<std::uint8_t>& bytes);

class BitReader {
public:
    explicit BitReader(const std::vector<std::uint8_t>& data) : m_data(data), m_size(qint64(data.size()) * 8) {}

    bool failed() const { return m_failed; }
    qint64 position() const { return m_position; }
    qint64 size() const { return m_size; }

    quint32 bit()
    {
        if (m_position >= m_size) {
            m_failed = true;
            return 0;
        }
        const quint32 value = (m_data[std::size_t(m_position >> 3)] >> (7 - (m_position & 7))) & 1;
        ++m_position;
        return value;
    }
    quint32 bits(int count)
    {
        quint32 value = 0;
        for (int i = 0; i < count; ++i) {
            value = (value << 1) | bit();
        }
        return value;
    }
    // An unsigned Exp-Golomb number; 32 leading zeros or more are refused.
    quint32 ue()
    {
        int zeros = 0;
        while (bit() == 0) {
            if (m_failed || ++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        return zeros == 0 ? 0 : ((1u << zeros) - 1) + bits(zeros);
    }
    qint32 se()
    {
        const quint32 code = ue();
        return (code & 1) != 0 ? qint32((code + 1) / 2) : -qint32(code / 2);
    }

private:
    const std::vector<std::uint8_t>& m_data;
    qint64 m_size;
    qint64 m_position = 0;
    bool m_failed = false;
};

class BitWriter {
public:
    void bit(quint32 value)
    {
        if (m_used == 0) {
            m_bytes.push_back(0);
        }
        if (value != 0) {
            m_bytes.back() = std::uint8_t(m_bytes.back() | (0x80 >> m_used));
        }
        m_used = (m_used + 1) & 7;
    }
    void bits(quint64 value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            bit(quint32((value >> i) & 1));
        }
    }
    void byte(std::uint8_t value)
    {
        if (m_used == 0) {
            m_bytes.push_back(value);
        } else {
            bits(value, 8);
        }
    }
    void ue(quint32 value)
    {
        const quint64 code = quint64(value) + 1;
        int length = 0;
        while ((code >> (length + 1)) != 0) {
            ++length;
        }
        bits(0, length);
        bits(code, length + 1);
    }
    void se(qint32 value) { ue(value > 0 ? quint32(2 * qint64(value) - 1) : quint32(-2 * qint64(value))); }
    // Copies the reader's bits from its position up to `end`.
    void copy(BitReader& reader, qint64 end)
    {
        while (reader.position() < end && !reader.failed()) {
            bit(reader.bit());
        }
    }
    // The stop bit and the zero bits up to the next byte that end a payload.
    void trailingBits()
    {
        bit(1);
        while (!isAligned()) {
            bit(0);
        }
    }
    bool isAligned() const { return m_used == 0; }
    qint64 size() const { return qint64(m_bytes.size()) * 8 - (m_used == 0 ? 0 : 8 - m_used); }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_used = 0; // bits used of the last byte; 0 when it is full
};

struct SequenceSet {
    bool isValid = false;
    quint32 id = 0;
    int chromaFormat = 1; // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int chromaArrayType = 1;
    bool separateColourPlanes = false;
    int lumaBits = 8;
    int chromaBits = 8;
    int frameNumBits = 4;
    int pocType = 0;
    int pocLsbBits = 4;
    qint64 maxReferences = 1;
    qint64 widthInMacroblocks = 0;
    qint64 heightInMacroblocks = 0; // of a frame
    bool framesOnly = true;
    bool adaptiveFrameField = false; // frames may mix frame and field macroblock pairs

    quint32 maxFrameNum() const { return 1u << frameNumBits; }
    quint32 maxPocLsb() const { return 1u << pocLsbBits; }
};

struct PictureSet {
    bool isValid = false;
    quint32 sequenceSet = 0;
    bool cabac = false;
    bool bottomFieldOrder = false;
    bool sliceGroups = false;
    quint32 referencesL0 = 1;
    quint32 referencesL1 = 1;
    bool weightedPrediction = false;
    quint32 weightedBiprediction = 0;
    bool deblockingControl = false;
    bool redundantPictures = false;
};

struct ParameterSets {
    std::array<SequenceSet, 32> sequences;
    std::array<PictureSet, 256> pictures;
    // Every picture parameter set identifier met, readable or not.
    std::bitset<256> pictureIds;

    void readSequenceSet(const std::vector<std::uint8_t>& payload);
    void readPictureSet(const std::vector<std::uint8_t>& payload);
    // The parameter sets of the sample description's decoder configuration.
    void readConfiguration(Bytes bytes, const Track& track);
    void readUnit(Bytes bytes, const PictureUnit& unit);
};

// The decoder configuration box ("avcC") of a track's sample description.
std::optional<Box> decoderConfiguration(Bytes bytes, const Track& track);

} // namespace Snipwise::MP4StreamCutter::H264
