/*
 * Makes a uniquely named folder under the system's temporary directory, reads and writes files in
 * it as raw bytes, and removes it in the destructor.
 */
#include "TestFolder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

TestFolder::TestFolder() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "cuer-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable copy with a closing null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = name.data();
}

TestFolder::~TestFolder() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

const std::filesystem::path& TestFolder::path() const {
    return m_path;
}

std::filesystem::path TestFolder::file(const std::string& name) const {
    return m_path / name;
}

void TestFolder::write(const std::string& name, const std::string& bytes) const {
    std::ofstream stream(file(name), std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TestFolder::read(const std::string& name) const {
    // A file that cannot be opened reads as an empty string; exists() tells the two apart.
    std::ifstream stream(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

bool TestFolder::exists(const std::string& name) const {
    return std::filesystem::exists(file(name));
}
