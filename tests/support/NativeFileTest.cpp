// The platform's file operations: exclusive creation, replacing a file that someone holds open,
// what counts as a visible file, and how names in the ANSI code page become paths.
#include "support/AnsiName.h"
#include "support/NativeFile.h"
#include "support/ReplacementFile.h"
#include "support/RuntimeError.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include "support/WindowsApi.h"
#endif

namespace patchmere {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> folderEntries(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Holds a file open the way another program would: a virus scanner, or the running client.
// Windows: readers and writers may share it, but it may not be deleted or renamed over.
class HeldOpen {
public:
    explicit HeldOpen(const fs::path& path) {
#ifdef _WIN32
        m_handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(m_handle, INVALID_HANDLE_VALUE) << path;
#else
        m_stream.open(path, std::ios::binary);
        EXPECT_TRUE(m_stream.is_open()) << path;
#endif
    }
    ~HeldOpen() { release(); }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    void release() {
#ifdef _WIN32
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
#else
        m_stream.close();
#endif
    }

private:
#ifdef _WIN32
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    std::ifstream m_stream;
#endif
};

TEST(NativeFile, ExclusiveCreationRefusesAnExistingNameAndKeepsItsContent) {
    testkit::TempDir dir;
    testkit::writeFile(dir / "taken", "someone else's");

    errno = 0;
    std::FILE* file = nativeFile::createExclusive(dir / "taken");
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(errno, EEXIST);
    if (file != nullptr)
        std::fclose(file);
    EXPECT_EQ(testkit::readFile(dir / "taken"), "someone else's");

    file = nativeFile::createExclusive(dir / "fresh");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite("new", 1, 3, file), 3u);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(testkit::readFile(dir / "fresh"), "new");
}

TEST(NativeFile, ReplacementWaitsBrieflyForATargetHeldOpen) {
    testkit::TempDir dir;
    testkit::writeFile(dir / "game.dat", "old");
    HeldOpen holder(dir / "game.dat");
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.release();
    });

    ReplacementFile file(dir / "game.dat", "write");
    file.write("new", 3);
    EXPECT_NO_THROW(file.commit());
    releaser.join();

    EXPECT_EQ(testkit::readFile(dir / "game.dat"), "new");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<fs::path>{"game.dat"});
}

TEST(NativeFile, TargetHeldOpenForGoodGivesAClearErrorAndStaysWhole) {
#ifndef _WIN32
    GTEST_SKIP() << "Linux renames over a file that is open; only Windows refuses";
#else
    testkit::TempDir dir;
    testkit::writeFile(dir / "game.dat", "old");
    const HeldOpen holder(dir / "game.dat");

    ReplacementFile file(dir / "game.dat", "write");
    file.write("new content", 11);
    try {
        file.commit();
        ADD_FAILURE() << "replacing a file held open succeeded";
    } catch (const RuntimeError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("write: cannot replace \"" + (dir / "game.dat").string() + "\""), std::string::npos)
            << text;
    }
    EXPECT_EQ(testkit::readFile(dir / "game.dat"), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<fs::path>{"game.dat"}) << "no temporary file is left";
#endif
}

TEST(NativeFile, VisibleFilesAreRegularAndNotHidden) {
    testkit::TempDir dir;
    testkit::writeFile(dir / "plain.txt", "x");
    testkit::writeFile(dir / ".dotted", "x");
    testkit::writeFile(dir / "marked.txt", "x");
    fs::create_directory(dir / "folder");
#ifdef _WIN32
    ASSERT_TRUE(SetFileAttributesW((dir / "marked.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    testkit::writeFile(dir / "system.txt", "x");
    ASSERT_TRUE(SetFileAttributesW((dir / "system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM));
    EXPECT_FALSE(nativeFile::isVisibleFile(dir / "system.txt"));
    EXPECT_TRUE(nativeFile::hasHiddenAttribute(dir / "system.txt"));
    // Only the attributes count on Windows. Wine marks a Unix dot file hidden, Windows does not.
    EXPECT_EQ(nativeFile::isVisibleFile(dir / ".dotted"), !nativeFile::hasHiddenAttribute(dir / ".dotted"));
    EXPECT_FALSE(nativeFile::isVisibleFile(dir / "marked.txt"));
    EXPECT_TRUE(nativeFile::hasHiddenAttribute(dir / "marked.txt"));
#else
    EXPECT_FALSE(nativeFile::isVisibleFile(dir / ".dotted"));
    EXPECT_TRUE(nativeFile::isVisibleFile(dir / "marked.txt"));
    EXPECT_FALSE(nativeFile::hasHiddenAttribute(dir / ".dotted"));
#endif
    EXPECT_TRUE(nativeFile::isVisibleFile(dir / "plain.txt"));
    EXPECT_FALSE(nativeFile::hasHiddenAttribute(dir / "plain.txt"));
    EXPECT_FALSE(nativeFile::isVisibleFile(dir / "folder"));
    EXPECT_FALSE(nativeFile::isVisibleFile(dir / "absent"));
}

// The publisher skips what a listing on either system would skip, so a site built on Linux and one
// built on Windows from the same folder list the same files.
TEST(NativeFile, HiddenOnAnySystemMeansADotNameOrAWindowsAttribute) {
    testkit::TempDir dir;
    struct Row {
        const char* name;
        bool folder;
        bool dotName;
    };
    const Row rows[] = {{".state", false, true},     {".cache", true, true}, {".old.map", false, true},
                        {"plain.txt", false, false}, {"a.b", false, false},  {"maps", true, false}};
    for (const Row& row : rows) {
        if (row.folder)
            fs::create_directory(dir / row.name);
        else
            testkit::writeFile(dir / row.name, "x");
    }
    for (const Row& row : rows) {
        const fs::path path = dir / row.name;
        EXPECT_EQ(nativeFile::hasDotName(path), row.dotName) << row.name;
        EXPECT_EQ(nativeFile::isHiddenOnAnySystem(path), row.dotName) << row.name;
#ifndef _WIN32
        EXPECT_EQ(nativeFile::isHidden(path), row.dotName) << row.name;
#endif
    }
#ifdef _WIN32
    testkit::writeFile(dir / "marked.txt", "x");
    ASSERT_TRUE(SetFileAttributesW((dir / "marked.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    fs::create_directory(dir / "system");
    ASSERT_TRUE(
        SetFileAttributesW((dir / "system").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM));
    for (const char* name : {"marked.txt", "system"}) {
        EXPECT_FALSE(nativeFile::hasDotName(dir / name)) << name;
        EXPECT_TRUE(nativeFile::isHidden(dir / name)) << name;
        EXPECT_TRUE(nativeFile::isHiddenOnAnySystem(dir / name)) << name;
    }
#endif
}

TEST(AnsiName, BytesOfTheCodePageNameTheFileAndComeBack) {
    testkit::TempDir dir;
    // 0xE9 is "e acute" and 0x80 the euro sign in Windows-1252, the code page of western systems
    // (and of wine in an English locale); Latin-1 would read 0x80 as a control character.
    const std::string name = "caf\xE9 \x80.txt";
    const fs::path path = dir.path() / ansiName::toPath(name);
#ifdef _WIN32
    if (GetACP() != 1252)
        GTEST_SKIP() << "the system's ANSI code page is " << GetACP() << ", not 1252";
    EXPECT_EQ(path.filename().wstring(), L"caf\u00E9 \u20AC.txt");
#else
    EXPECT_EQ(path.filename().string(), name);
#endif
    testkit::writeFile(path, "x");
    ASSERT_EQ(folderEntries(dir.path()).size(), 1u);
    EXPECT_EQ(ansiName::fromPath(folderEntries(dir.path()).front()), name);
    EXPECT_EQ(ansiName::forMessage(path.filename()), name);
}

TEST(AnsiName, NameOutsideTheCodePageHasNoBytes) {
#ifndef _WIN32
    GTEST_SKIP() << "outside Windows a file name is bytes and always has them";
#else
    const fs::path name(L"\u6771\u4EAC.txt"); // no Windows-1252 form
    if (GetACP() != 1252)
        GTEST_SKIP() << "the system's ANSI code page is " << GetACP() << ", not 1252";
    EXPECT_EQ(ansiName::fromPath(name), std::nullopt);
    EXPECT_EQ(ansiName::forMessage(name), "\xE6\x9D\xB1\xE4\xBA\xAC.txt") << "UTF-8 for messages";
#endif
}

} // namespace
} // namespace patchmere
