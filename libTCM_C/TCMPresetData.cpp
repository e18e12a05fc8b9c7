/*
 * Converts two offsets and a serial text to and from a fixed byte layout. Building from bytes
 * decodes them at once; the setters change only the fields, and the byte block follows when
 * encoding() runs, which getData() does on each call. Only decoding() sets the valid flag, so a
 * record filled through setters stays not valid even after it is encoded.
 */
#include "TCMPresetData.h"

#include <cstdint>

namespace {
constexpr unsigned char MAGIC[3] = {0x51, 0x4F, 0x52};  // "QOR"
constexpr int VERSION_OFFSET = 3;
constexpr int OFFSET_X_OFFSET = 4;
constexpr int OFFSET_Y_OFFSET = 8;
constexpr int SERIAL_OFFSET = 12;
constexpr int FILL_OFFSET = 28;
constexpr unsigned char FILL = 0xFF;

void putBigEndian32(std::vector<unsigned char>& bytes, int offset, int value) {
    // Unsigned bits make the shifts well defined for negative values: -2 is stored as FF FF FF FE,
    // 300 as 00 00 01 2C.
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<unsigned char>(bits >> (24 - 8 * i));
    }
}

int getBigEndian32(const std::vector<unsigned char>& bytes, int offset) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = (bits << 8) | bytes[offset + i];
    return static_cast<int32_t>(bits);
}
}  // namespace

TCMPresetData::TCMPresetData() : m_bValid(false), m_nOffsetX(0), m_nOffsetY(0) { resetDefault(); }

// Bytes shorter than the stored form are padded with the fill byte, so that
// decoding never reads past them; such a block cannot pass the magic test
// unless its first bytes hold it.
TCMPresetData::TCMPresetData(std::vector<unsigned char> bytes) : TCMPresetData() {
    // The delegated constructor has already set the default fields, which remain if decoding
    // rejects these bytes.
    m_vecData = std::move(bytes);
    if (m_vecData.size() < static_cast<size_t>(DATA_SIZE)) m_vecData.resize(DATA_SIZE, FILL);
    decoding();
}

void TCMPresetData::resetDefault() {
    m_vecData.resize(DATA_SIZE, FILL);
    m_bValid = false;
    m_nOffsetX = 0;
    m_nOffsetY = 0;
    m_strSerial.clear();
}

void TCMPresetData::setOffsetX(int offsetX) { m_nOffsetX = offsetX; }

void TCMPresetData::setOffsetY(int offsetY) { m_nOffsetY = offsetY; }

void TCMPresetData::setSerial(std::string serial) { m_strSerial = std::move(serial); }

int TCMPresetData::getOffsetX() const { return m_nOffsetX; }

int TCMPresetData::getOffsetY() const { return m_nOffsetY; }

const std::string& TCMPresetData::getSerial() const { return m_strSerial; }

bool TCMPresetData::isValid() const { return m_bValid; }

void TCMPresetData::encoding() {
    for (int i = 0; i < 3; ++i) m_vecData[i] = MAGIC[i];
    m_vecData[VERSION_OFFSET] = VERSION;
    putBigEndian32(m_vecData, OFFSET_X_OFFSET, m_nOffsetX);
    putBigEndian32(m_vecData, OFFSET_Y_OFFSET, m_nOffsetY);
    // A serial over 16 characters is cut; one of exactly 16 fills the field and leaves no
    // terminating zero.
    for (int j = 0; j < SERIAL_LENGTH; ++j) {
        const bool inSerial = static_cast<size_t>(j) < m_strSerial.size();
        m_vecData[SERIAL_OFFSET + j] = inSerial ? static_cast<unsigned char>(m_strSerial[j]) : 0x00;
    }
    for (size_t i = FILL_OFFSET; i < m_vecData.size(); ++i) m_vecData[i] = FILL;
}

// A version newer than ours is read as ours; version 0 carries no fields but
// still counts as a valid record.
void TCMPresetData::decoding() {
    for (int i = 0; i < 3; ++i) {
        // Leaves before any field or the valid flag is touched, so both keep their earlier values.
        if (m_vecData[i] != MAGIC[i]) return;
    }
    const unsigned char version =
        m_vecData[VERSION_OFFSET] < VERSION ? m_vecData[VERSION_OFFSET] : VERSION;
    if (version >= 1) {
        m_nOffsetX = getBigEndian32(m_vecData, OFFSET_X_OFFSET);
        m_nOffsetY = getBigEndian32(m_vecData, OFFSET_Y_OFFSET);
        m_strSerial.clear();
        // The length bound comes first because a full 16-character serial has no zero to stop at.
        for (int j = 0; j < SERIAL_LENGTH && m_vecData[SERIAL_OFFSET + j] != 0x00; ++j) {
            m_strSerial.push_back(static_cast<char>(m_vecData[SERIAL_OFFSET + j]));
        }
    }
    m_bValid = true;
}

const std::vector<unsigned char>& TCMPresetData::getData() {
    encoding();
    return m_vecData;
}

// Bytes as last loaded or encoded; setter changes since then do not show here.
const std::vector<unsigned char>& TCMPresetData::getRawData() const { return m_vecData; }
