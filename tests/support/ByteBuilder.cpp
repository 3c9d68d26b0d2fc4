/*
 * Builds a byte image in one vector that later goes to disk through writeBytes. Appending calls
 * return the builder, so fields chain in file order, and the integer ones share one low-byte-first
 * loop. Patching overwrites bytes already appended, so a field must exist before its value is
 * patched.
 */
#include "ByteBuilder.h"

#include "FileBytes.h"

ByteBuilder& ByteBuilder::little(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        // The cast keeps the lowest byte of each shift: 0x1234 with width 2 gives 0x34, then 0x12.
        // Bits above the width are dropped.
        m_data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return *this;
}

void ByteBuilder::patch(size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        // Unlike operator[], at() throws std::out_of_range past the end, so a patch never grows
        // the data.
        m_data.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
    }
}

ByteBuilder& ByteBuilder::u8(uint8_t v) {
    return little(v, 1);
}
ByteBuilder& ByteBuilder::u16(uint16_t v) {
    return little(v, 2);
}
ByteBuilder& ByteBuilder::u24(uint32_t v) {
    return little(v, 3);
}
ByteBuilder& ByteBuilder::u32(uint32_t v) {
    return little(v, 4);
}
ByteBuilder& ByteBuilder::u64(uint64_t v) {
    return little(v, 8);
}

ByteBuilder& ByteBuilder::text(std::string_view s) {
    m_data.insert(m_data.end(), s.begin(), s.end());
    return *this;
}

ByteBuilder& ByteBuilder::bytes(const std::vector<uint8_t>& data) {
    m_data.insert(m_data.end(), data.begin(), data.end());
    return *this;
}

ByteBuilder& ByteBuilder::fill(size_t count, uint8_t value) {
    m_data.insert(m_data.end(), count, value);
    return *this;
}

ByteBuilder& ByteBuilder::padTo(size_t size) {
    if (m_data.size() < size) {
        m_data.resize(size, 0);
    }
    return *this;
}

ByteBuilder& ByteBuilder::patchU16(size_t at, uint16_t v) {
    patch(at, v, 2);
    return *this;
}

ByteBuilder& ByteBuilder::patchU32(size_t at, uint32_t v) {
    patch(at, v, 4);
    return *this;
}

ByteBuilder& ByteBuilder::patchU64(size_t at, uint64_t v) {
    patch(at, v, 8);
    return *this;
}

ByteBuilder& ByteBuilder::varHeader(std::string_view code, std::string_view data) {
    // The 4 covers the length field and a two-character code: three data bytes store 7.
    return u16(static_cast<uint16_t>(data.size() + 4)).text(code).text(data);
}

ByteBuilder& ByteBuilder::edHeader(std::string_view code, uint64_t offset, uint32_t length,
                                   uint16_t storedLength) {
    // With a two-character code the header takes 2+2+2+8+4 = 18 bytes, whatever storedLength says.
    return u16(storedLength).text("ED").text(code).u64(offset).u32(length);
}

void ByteBuilder::writeTo(const std::filesystem::path& path) const {
    writeBytes(path, m_data);
}
