#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Hand-made file bytes for headers the library's writer never produces
// (ESEQ files, compressed headers), little-endian as the format is.
class ByteBuilder {
  public:
    ByteBuilder& text(const std::string& s);
    ByteBuilder& u8(uint8_t v);
    ByteBuilder& u16(uint16_t v);
    ByteBuilder& u24(uint32_t v);
    ByteBuilder& u32(uint32_t v);
    ByteBuilder& u64(uint64_t v);
    ByteBuilder& zeros(size_t count);
    ByteBuilder& bytes(const std::vector<uint8_t>& data);

    size_t size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& data() const { return m_bytes; }
    void writeTo(const std::filesystem::path& path) const;

  private:
    std::vector<uint8_t> m_bytes;
};
