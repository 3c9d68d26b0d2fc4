#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

// Appends little-endian fields to a byte vector, to lay out files byte by
// byte, also ones the library's writer never produces. Deliberately
// independent of the library's own byte helpers, so that a fault in those
// cannot hide itself.
class ByteBuilder {
  public:
    ByteBuilder& u8(uint8_t v);
    ByteBuilder& u16(uint16_t v);
    ByteBuilder& u24(uint32_t v);
    ByteBuilder& u32(uint32_t v);
    ByteBuilder& u64(uint64_t v);
    // Raw characters, no terminator.
    ByteBuilder& text(std::string_view s);
    ByteBuilder& bytes(const std::vector<uint8_t>& data);
    ByteBuilder& fill(size_t count, uint8_t value = 0);
    // Zero bytes up to the given total size (nothing when already there).
    ByteBuilder& padTo(size_t size);
    ByteBuilder& patchU16(size_t at, uint16_t v);
    ByteBuilder& patchU32(size_t at, uint32_t v);
    ByteBuilder& patchU64(size_t at, uint64_t v);

    // One variable header: u16 length (data + 4), code, data.
    ByteBuilder& varHeader(std::string_view code, std::string_view data);
    // An "ED" header; storedLength is the value of its length field.
    ByteBuilder& edHeader(std::string_view code, uint64_t offset, uint32_t length,
                          uint16_t storedLength = 18);

    size_t size() const { return m_data.size(); }
    const std::vector<uint8_t>& data() const { return m_data; }
    // Throws when the file cannot be written.
    void writeTo(const std::filesystem::path& path) const;

  private:
    ByteBuilder& little(uint64_t v, int width);
    void patch(size_t at, uint64_t v, int width);

    std::vector<uint8_t> m_data;
};
