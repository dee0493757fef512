/*
 * Gives a test the whole path of an update on one machine: files published under site are served
 * by server, fetched through transfer and installed by engine under program, while window answers
 * the message boxes and records statuses and progress. The folders under site and the URL bases
 * are pairs (update with /update/, srv with /srv/), so changing one means changing the other. A
 * test publishes first, queues the boxes it expects, runs a pass and then reads the results
 * through the helpers.
 */
#pragma once

// What the engine's tests share: an update site on a loopback server, an empty program folder and
// an engine between them, driven through a scripted window.

#include "testkit/UpdateSite.h"

#include "testkit/EngineBoxes.h"
#include "testkit/LoopbackServer.h"
#include "testkit/ScriptedWindow.h"
#include "testkit/TempDir.h"
#include "update/Manifest.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace patchmere::testkit {

inline MessageBox downloadErrorBox(const std::string& name) {
    return {"Error_DownloadFile on file " + name, "", MessageButtons::Ok, MessageIcon::None};
}

// Every third file sits in a subfolder and has a space in its name: someFiles(3) gives file0 (1000
// bytes), file1 (1977 bytes) and maps\area 2.map (2954 bytes).
inline std::vector<PublishedFile> someFiles(int count) {
    std::vector<PublishedFile> files;
    for (int i = 0; i < count; ++i) {
        const std::string name =
            i % 3 == 2 ? "maps\\area " + std::to_string(i) + ".map" : "file" + std::to_string(i);
        files.push_back({name, testkit::patterned(1000 + 977 * static_cast<std::size_t>(i),
                                                     static_cast<unsigned>(i))});
    }
    return files;
}

class UpdateEngineTest : public ::testing::Test {
protected:
    FileList publishPrimary(const std::vector<PublishedFile>& files) {
        return testkit::publish(site / "update", files, "MASTER1.DAT");
    }
    FileList publishSecondary(const std::vector<PublishedFile>& files) {
        return testkit::publish(site / "srv", files, "MASTER2.DAT");
    }
    std::string primaryBase() const { return server.url("/update/"); }
    std::string secondaryBase() const { return server.url("/srv/"); }
    std::filesystem::path serverFolder() const { return program / "Srv.files"; }
    PassOutcome runSecondary() { return engine.UpdateSecondaryFiles("Srv", secondaryBase()); }

    // The values the bar showed: setting the value it already has changes nothing on screen.
    std::vector<int> shownProgress() const {
        std::vector<int> shown;
        for (int value : window.progressValues())
            if (shown.empty() || shown.back() != value)
                shown.push_back(value);
        return shown;
    }
    // Keeps the order of arrival and any repeats, so its size counts downloads, retries included.
    // Manifest requests do not end in .zlib and drop out.
    std::vector<std::string> zlibRequests() const {
        std::vector<std::string> result;
        for (const auto& path : server.requests())
            if (path.ends_with(".zlib"))
                result.push_back(path);
        return result;
    }
    // Downloads may run ahead of the pass, so only which containers were asked for is fixed.
    std::vector<std::string> sortedZlibRequests() const {
        auto result = zlibRequests();
        std::sort(result.begin(), result.end());
        return result;
    }
    // Manifest names separate folders with backslashes; they are turned into forward slashes here
    // so that the set can be compared with a folder listing.
    static std::set<std::string> namesOf(const std::vector<PublishedFile>& files) {
        std::set<std::string> result;
        for (const auto& file : files) {
            std::string name = file.name;
            std::replace(name.begin(), name.end(), '\\', '/');
            result.insert(name);
        }
        return result;
    }
    // Both lists are walked by one index: entries[i] must describe files[i], and entries may not
    // be shorter than files.
    void expectInstalled(const std::filesystem::path& folder, const std::vector<PublishedFile>& files,
                         const FileList& entries) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(testkit::readFile(entryPathOf(folder, files[i].name)), files[i].content)
                << files[i].name;
            EXPECT_TRUE(engine.IsFileCurrent(entries[i], folder)) << files[i].name;
        }
    }
    static std::filesystem::path entryPathOf(const std::filesystem::path& folder, std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        return folder / name;
    }

    // The order of these members matters: server is built from site, and engine from window,
    // transfer, program and server, so it comes last and is destroyed first.
    testkit::TempDir site;
    testkit::TempDir program;
    LoopbackServer server{site.path()};
    testkit::ScriptedWindow window;
    HttpTransfer transfer{2};
    UpdateEngine engine{window, transfer, program.path(), server.hostAndPort()};
};

} // namespace patchmere::testkit
