// Preloaded into a program under test: every C++ allocation of at least
// FAIL_NEW_FROM bytes throws std::bad_alloc, as it does where memory runs
// out, while smaller ones and the C allocator work as usual.
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

size_t failFrom() {
    static const size_t limit = [] {
        const char* text = std::getenv("FAIL_NEW_FROM");
        return text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : SIZE_MAX;
    }();
    return limit;
}

void* allocate(size_t size) {
    if (size >= failFrom()) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(size_t size) {
    return allocate(size);
}

void* operator new[](size_t size) {
    return allocate(size);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
