// The Windows executable carries its application manifest, version and icon: read back out of the
// built patchmere-publish.exe with the same calls Windows uses.
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include "support/WindowsApi.h"

#include <filesystem>
#include <vector>
#endif

namespace patchmere {
namespace {

#ifdef _WIN32
// Reads resources straight from the built program file, so nothing of the program runs. SetUp maps
// the file, resource() copies single entries out of the mapping, and TearDown releases it.
class ExecutableResources : public ::testing::Test {
protected:
    void SetUp() override {
        // The two flags map the file as data and as an image for resource lookups: no entry point
        // is called and no imported library is loaded.
        m_module = LoadLibraryExW(std::filesystem::path(PATCHMERE_PUBLISH_EXE).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // A fatal failure here makes gtest skip the test body, but TearDown still runs, which is
        // why it checks for null.
        ASSERT_NE(m_module, nullptr) << PATCHMERE_PUBLISH_EXE;
    }
    void TearDown() override {
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }

    // Looks only for the entry with ID 1 of the given type. A missing entry and one that cannot be
    // locked both come back as an empty string, so callers test for emptiness.
    std::string resource(LPCWSTR type) const {
        const HRSRC found = FindResourceW(m_module, MAKEINTRESOURCEW(1), type);
        if (found == nullptr)
            return {};
        const HGLOBAL loaded = LoadResource(m_module, found);
        const auto* bytes = static_cast<const char*>(LockResource(loaded));
        // The explicit size keeps zero bytes inside binary resources, and the copy stays valid
        // after FreeLibrary.
        return bytes == nullptr ? std::string() : std::string(bytes, SizeofResource(m_module, found));
    }

    HMODULE m_module = nullptr;
};

TEST_F(ExecutableResources, ManifestRunsAsInvokerLongPathAwareAndPerMonitorDpiAware) {
    const std::string manifest = resource(MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_FALSE(manifest.empty()) << "no application manifest";
    // The last three fragments start at the ">" that closes the opening tag, so attributes such as
    // a namespace do not matter to the search.
    for (const char* part : {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                             ">true</longPathAware>", ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part << "\n" << manifest;
}

TEST_F(ExecutableResources, VersionAndIconAreThere) {
    EXPECT_FALSE(resource(MAKEINTRESOURCEW(14)).empty()) << "no icon group"; // RT_GROUP_ICON

    // The version calls take a path and open the file themselves; they do not go through m_module.
    const std::wstring path = std::filesystem::path(PATCHMERE_PUBLISH_EXE).wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // A size of 0 means there is no version resource, so the test stops before it reads from an
    // empty buffer.
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    wchar_t* value = nullptr;
    UINT length = 0;
    // On success value points into data, so the buffer has to outlive both comparisons. The lookup
    // names one string table; strings stored under another table would not be found.
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&value), &length));
    // Going through fs::path turns the narrow version macro into a wide string that can be
    // compared.
    EXPECT_EQ(std::wstring(value), std::filesystem::path(PATCHMERE_PROJECT_VERSION).wstring());
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), L"patchmere-publish.exe");
}
#else
// Keeps the suite name in the results of other platforms, reported as skipped.
TEST(ExecutableResources, OnWindowsOnly) {
    GTEST_SKIP() << "manifests, version resources and icons are parts of Windows executables";
}
#endif

} // namespace
} // namespace patchmere
