/*
 * Collects bytes in one growing vector: each call appends its field at the end and returns the
 * builder, so a chain of calls reads in file order. writeTo() then replaces a file with the bytes
 * gathered so far.
 */
#include "ByteBuilder.h"

#include "sequence_file/ByteOrder.h"

#include <fstream>
#include <stdexcept>

// Only the characters are added, with no length before them and no zero after them.
ByteBuilder& ByteBuilder::text(const std::string& s) {
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    return *this;
}

ByteBuilder& ByteBuilder::u8(uint8_t v) {
    m_bytes.push_back(v);
    return *this;
}

ByteBuilder& ByteBuilder::u16(uint16_t v) {
    m_bytes.resize(m_bytes.size() + 2);
    // The address is taken after the resize, because growing may move the bytes; the same holds
    // for the wider fields.
    writeU16(&m_bytes[m_bytes.size() - 2], v);
    return *this;
}

ByteBuilder& ByteBuilder::u24(uint32_t v) {
    m_bytes.resize(m_bytes.size() + 3);
    writeU24(&m_bytes[m_bytes.size() - 3], v);
    return *this;
}

ByteBuilder& ByteBuilder::u32(uint32_t v) {
    m_bytes.resize(m_bytes.size() + 4);
    writeU32(&m_bytes[m_bytes.size() - 4], v);
    return *this;
}

ByteBuilder& ByteBuilder::u64(uint64_t v) {
    m_bytes.resize(m_bytes.size() + 8);
    writeU64(&m_bytes[m_bytes.size() - 8], v);
    return *this;
}

ByteBuilder& ByteBuilder::zeros(size_t count) {
    m_bytes.resize(m_bytes.size() + count, 0);
    return *this;
}

ByteBuilder& ByteBuilder::bytes(const std::vector<uint8_t>& data) {
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    return *this;
}

void ByteBuilder::writeTo(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_bytes.data()),
              static_cast<std::streamsize>(m_bytes.size()));
    // A failed open leaves the stream failed as well, so this one check covers it too.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}
