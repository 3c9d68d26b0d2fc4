// Preloaded into a program under test: every C++ allocation of at least
// FAIL_NEW_FROM bytes throws std::bad_alloc, and every malloc of at least
// FAIL_MALLOC_FROM bytes returns null, as they do where memory runs out;
// smaller ones (and calloc and realloc) work as usual.
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc(size_t size);

namespace {

size_t limitOf(const char* name) {
    const char* text = std::getenv(name);
    return text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : SIZE_MAX;
}

size_t newFailsFrom() {
    static const size_t limit = limitOf("FAIL_NEW_FROM");
    return limit;
}

size_t mallocFailsFrom() {
    static const size_t limit = limitOf("FAIL_MALLOC_FROM");
    return limit;
}

void* allocate(size_t size) {
    if (size >= newFailsFrom()) {
        throw std::bad_alloc();
    }
    if (void* p = __libc_malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

extern "C" void* malloc(size_t size) {
    return size >= mallocFailsFrom() ? nullptr : __libc_malloc(size);
}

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
