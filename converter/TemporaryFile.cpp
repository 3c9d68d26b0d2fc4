#include "TemporaryFile.h"

#include <cerrno>
#include <utility>

using sequence_file::detail::NativeFile;

namespace {

constexpr unsigned kAttempts = 100;

} // namespace

TemporaryFile::~TemporaryFile() {
    discard();
}

void TemporaryFile::removeOnFatalSignals() {
    NativeFile::removeOnFatalSignals();
}

void TemporaryFile::holdFatalSignals() {
    NativeFile::holdFatalSignals();
}

void TemporaryFile::releaseFatalSignals() {
    NativeFile::releaseFatalSignals();
}

int TemporaryFile::create(const std::string& folder, const NameFor& nameFor) {
    discard();
    removeOnFatalSignals();
    const int error = NativeFile::createTemporary(folder, nameFor, kAttempts, m_handle, m_name);
    if (error != 0) {
        m_handle = NativeFile::kNone;
        m_name.clear();
        return error;
    }
    if (!m_name.empty()) {
        NativeFile::registerTemporary(m_name);
    }
    return 0;
}

NativeFile::Handle TemporaryFile::duplicate() const {
    return NativeFile::duplicate(m_handle);
}

int TemporaryFile::nameHidden(const NameFor& nameFor) {
    // A link never replaces a file: the file gets a hidden name of its own
    // first, which a signal removes, and is renamed over the old one.
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        std::string candidate = nameFor(attempt);
        if (candidate.size() > NativeFile::kMaxRegisteredName) {
            return ENAMETOOLONG;
        }
        NativeFile::registerTemporary(candidate);
        const int error = NativeFile::nameUnnamed(m_handle, candidate);
        if (error == 0) {
            m_name = std::move(candidate);
            return 0;
        }
        if (error != EEXIST) {
            NativeFile::unregisterTemporary();
            return error;
        }
    }
    NativeFile::unregisterTemporary();
    return EEXIST;
}

int TemporaryFile::keepAs(const std::string& path, const NameFor& nameFor) {
    if (!isOpen()) {
        return EBADF;
    }
    if (m_name.empty()) {
        const int error = NativeFile::nameUnnamed(m_handle, path);
        if (error == 0) {
            m_kept = true;
            return 0;
        }
        if (error != EEXIST) {
            return error;
        }
        if (const int hidden = nameHidden(nameFor)) {
            return hidden;
        }
    }
    if (const int error = NativeFile::replace(m_handle, m_name, path)) {
        return error;
    }
    NativeFile::unregisterTemporary();
    m_name.clear();
    m_kept = true;
    return 0;
}

void TemporaryFile::discard() {
    if (!m_name.empty() && !m_kept) {
        NativeFile::unregisterTemporary();
        NativeFile::remove(m_name);
    }
    m_name.clear();
    m_kept = false;
    NativeFile::close(std::exchange(m_handle, NativeFile::kNone));
}
