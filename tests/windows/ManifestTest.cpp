// The application manifest of both programs, read back from their resources
// as the loader reads it.
#include "Sevrin.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

// Resource 1 of type RT_MANIFEST (24); empty when the program has none.
std::string manifestOf(const std::string& program) {
    const HMODULE module =
        LoadLibraryExW(std::filesystem::path(program).wstring().c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        return {};
    }
    std::string text;
    if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (const HGLOBAL loaded = LoadResource(module, found)) {
            text.assign(static_cast<const char*>(LockResource(loaded)),
                        SizeofResource(module, found));
        }
    }
    FreeLibrary(module);
    return text;
}

TEST(WindowsManifest, BothProgramsAskForUtf8AndLongPathsAsInvoker) {
    for (const std::string& program : {Sevrin::path(), std::string(CUER_PATH)}) {
        const std::string manifest = manifestOf(program);
        EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                                "WindowsSettings\">UTF-8</activeCodePage>"),
                  std::string::npos)
            << program << "\n"
            << manifest;
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                                "WindowsSettings\">true</longPathAware>"),
                  std::string::npos)
            << program;
        EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos)
            << program;
        // Windows 10 and 11: without it the system treats the program as one
        // from before them.
        EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
                  std::string::npos)
            << program;
    }
}

} // namespace
