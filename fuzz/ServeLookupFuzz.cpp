// The serve tool's path lookup on any request target, over a folder that holds links leading out:
// whatever it answers with 200 is a regular file inside the served folder.
#include "FuzzSupport.h"

#include "tools/publish/SiteServer.h"

#include <algorithm>
#include <fstream>

using namespace patchmere;
namespace fs = std::filesystem;

namespace {

fs::path makeSite() {
    const fs::path top = fuzz::scratchFolder() / "serve";
    const fs::path root = top / "site";
    fs::create_directories(root / "update" / "sub");
    // Its name begins with the served folder's name, so a lookup comparing paths as plain text
    // would take it for inside.
    fs::create_directories(top / "site-other");
    for (const fs::path& file :
         {root / "index.txt", root / "update" / "a b.zlib", root / "update" / "sub" / "c.txt",
          top / "secret.txt", top / "site-other" / "secret.txt"})
        std::ofstream(file) << "x";
    fs::create_symlink(top / "secret.txt", root / "update" / "escape.txt");
    fs::create_directory_symlink(top, root / "update" / "escape-folder");
    // Unlike the two links above, this one leads to a file inside the root, so a 200 for it passes
    // the checks.
    fs::create_symlink(root / "index.txt", root / "inner-link.txt");
    // Answers are compared as resolved paths, so the root must be resolved too, in case the
    // temporary folder is reached through a link.
    return fs::canonical(root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process, since making a link that already exists throws.
    static const fs::path root = makeSite();
    const std::string target(reinterpret_cast<const char*>(data), size);
    const SiteLookup lookup = lookupSiteFile(root, target);
    if (lookup.status != 200) {
        fuzz::require(lookup.file.empty(), "a refusal names no file");
        return 0;
    }
    const fs::path real = fs::canonical(lookup.file);
    // Compares whole path parts: for /t/site and /t/site-other/secret.txt it stops at site, short
    // of root's end.
    const auto [end, inner] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    (void)inner;
    fuzz::require(end == root.end(), "a served file lies inside the served folder");
    fuzz::require(fs::is_regular_file(real), "a served file is a regular file");
    return 0;
}
