#include "handlers/HeapBuffer.h"

#include <cstdlib>

namespace sequence_file::detail {

void HeapBuffer::FreeDeleter::operator()(uint8_t* p) const {
    std::free(p);
}

bool HeapBuffer::allocate(size_t size, bool zeroed) {
    // Freed first, so old and new bytes are never held together.
    release();
    if (size == 0) {
        return false;
    }
    void* p = zeroed ? std::calloc(size, 1) : std::malloc(size);
    if (!p) {
        return false;
    }
    m_data.reset(static_cast<uint8_t*>(p));
    m_size = size;
    return true;
}

bool HeapBuffer::reserve(size_t size) {
    // After allocating 100 bytes, reserve(60) leaves size() at 100.
    if (m_data && m_size >= size) {
        return true;
    }
    return allocate(size, false);
}

void HeapBuffer::release() {
    m_data.reset();
    m_size = 0;
}

} // namespace sequence_file::detail
