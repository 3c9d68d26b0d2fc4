#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sequence_file::detail {

// A byte buffer taken from malloc or calloc. Block buffers are sized from
// file contents and may be huge; their allocation has to be able to fail
// without throwing, so that a reader can log and hand out zeros instead.
class HeapBuffer {
  public:
    HeapBuffer() = default;

    // Replaces the contents with size fresh bytes (zeroed when asked); false,
    // and an empty buffer, when the memory is not available.
    bool allocate(size_t size, bool zeroed);
    // Keeps the buffer when it already holds size bytes (contents left as
    // they are), else replaces it with fresh uninitialised bytes. Reading
    // block after block then costs no new pages per block.
    bool reserve(size_t size);
    void release();

    uint8_t* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return !m_data; }

  private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };

    std::unique_ptr<uint8_t[], FreeDeleter> m_data;
    size_t m_size = 0;
};

} // namespace sequence_file::detail
