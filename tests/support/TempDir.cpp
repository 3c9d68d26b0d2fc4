/*
 * Creates a uniquely named folder under the system's temporary path and deletes it with its
 * contents when the object goes. File names are resolved against m_path, which the constructor
 * sets once the folder exists; if none can be made it throws, so a constructed TempDir has a
 * folder.
 */
#include "TempDir.h"

#include "FileBytes.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
// Windows has no mkdtemp: a random name is tried until one is new.
TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("test-dir-" + std::to_string(random()));
        std::error_code ec;
        // False means the name is taken or creation failed; both lead to another name until the
        // attempts run out.
        if (std::filesystem::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}
#else
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "test-dir-XXXXXX").string();
    // mkdtemp creates the folder and writes the chosen name over the X characters, so it needs a
    // writable buffer.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    m_path = pattern;
}
#endif

TempDir::~TempDir() {
    // The error_code overloads keep file system errors from throwing out of the destructor.
    std::error_code ec;
    // Folders a test made read-only must be writable again to be emptied.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only on the next increment, so rights added here come in
        // time for it to be listed.
        if (it->is_directory(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(m_path, ec);
}

// The name must be relative: with the / of std::filesystem an absolute one replaces m_path.
std::string TempDir::path(const std::string& name) const {
    return (m_path / name).string();
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string file = path(name);
    writeBytes(file, bytes);
    return file;
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    return write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string TempDir::read(const std::string& name) const {
    const auto bytes = readBytes(m_path / name);
    return std::string(bytes.begin(), bytes.end());
}

bool TempDir::exists(const std::string& name) const {
    return std::filesystem::exists(m_path / name);
}

std::vector<std::string> TempDir::entries(const std::string& subfolder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path / subfolder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting lets a test compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}
