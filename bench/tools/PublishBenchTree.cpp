// Writes the benchmark's source tree: about the asked number of megabytes of game-like files in
// nested folders, the same bytes on every run. A third is prose (compresses well), a third tile
// maps with runs (compresses very well) and a third noise standing in for already-compressed
// textures and sounds (does not compress). With --big FILES MIB it writes that many files of MIB
// MiB each instead, each a mix of the three kinds in runs of 64 KiB to 1 MiB, as a game's big
// archives are. With --pack FILE MIB it writes one pack file of MIB MiB, 64 KiB blocks of text
// records and of noise in turn (half compresses, half does not), and with --edit-pack V1 V2 the
// next version of such a pack: 64 scattered 4 KiB regions overwritten with noise and 1,000 bytes
// of noise inserted at 40 %, as a game patch touches a big archive.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

std::string prose(std::size_t size, SplitMix& random) {
    static const char* const words[] = {"the",  "tide",  "harbor",  "keep",   "lantern", "north", "gull",
                                        "rope", "salt",  "herring", "market", "moor",    "fog",   "pier",
                                        "oil",  "brass", "compass", "sheep",  "dawn",    "dusk"};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        const std::uint64_t pick = random.next();
        text += words[pick % 20];
        text += (pick >> 32) % 11 == 0 ? ".\r\n" : " ";
    }
    text.resize(size);
    return text;
}

std::string tileMap(std::size_t size, SplitMix& random) {
    std::string map;
    map.reserve(size + 64);
    while (map.size() < size) {
        const std::uint64_t pick = random.next();
        map.append(static_cast<std::size_t>(1 + pick % 48), static_cast<char>((pick >> 8) % 24));
    }
    map.resize(size);
    return map;
}

std::string noise(std::size_t size, SplitMix& random) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random.next();
        for (std::size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>(value >> (8 * j));
    }
    return bytes;
}

// A game's data tables as text: one record a line, names from a small vocabulary, numbers.
std::string records(std::size_t size, SplitMix& random) {
    static const char* const kinds[] = {"item", "npc", "quest", "spawn", "shop", "door", "chest", "spell"};
    static const char* const names[] = {"lantern", "gull", "herring", "compass", "rope", "moor",
                                        "harbor",  "keep", "brass",   "salt",    "pier", "fog"};
    std::string text;
    text.reserve(size + 96);
    char line[96];
    for (std::uint64_t id = random.next() % 100000; text.size() < size; ++id) {
        const std::uint64_t pick = random.next();
        const int length = std::snprintf(
            line, sizeof line, "%s %06llu name=%s_%s level=%u value=%u\r\n", kinds[pick % 8],
            static_cast<unsigned long long>(id), names[(pick >> 8) % 12], names[(pick >> 16) % 12],
            static_cast<unsigned>((pick >> 24) % 60), static_cast<unsigned>((pick >> 32) % 100000));
        text.append(line, static_cast<std::size_t>(length));
    }
    text.resize(size);
    return text;
}

// Runs of prose, tile map and noise, in turn, up to size bytes.
std::string archive(std::size_t size, SplitMix& random) {
    std::string content;
    content.reserve(size);
    for (unsigned run = 0; content.size() < size; ++run) {
        const std::size_t length = std::min<std::size_t>(
            size - content.size(), static_cast<std::size_t>(65536 + random.next() % (1 << 20)));
        content += run % 3 == 0   ? prose(length, random)
                   : run % 3 == 1 ? tileMap(length, random)
                                  : noise(length, random);
    }
    return content;
}

// Text records and noise in 64 KiB blocks, in turn, up to size bytes.
std::string pack(std::size_t size, SplitMix& random) {
    constexpr std::size_t block = 64 * 1024;
    std::string content;
    content.reserve(size);
    for (unsigned index = 0; content.size() < size; ++index) {
        const std::size_t length = std::min(block, size - content.size());
        content += index % 2 == 0 ? records(length, random) : noise(length, random);
    }
    return content;
}

// The next version of a pack: one 4 KiB region of noise in each 64th of it, at a random place in
// that 64th (so they are scattered but never overlap), then 1,000 bytes of noise inserted at 40 %.
std::string editPack(std::string content, SplitMix& random) {
    constexpr std::size_t regions = 64;
    constexpr std::size_t region = 4096;
    const std::size_t stride = content.size() / regions;
    if (stride < region)
        return {};
    for (std::size_t index = 0; index < regions; ++index) {
        const std::size_t at =
            index * stride + static_cast<std::size_t>(random.next() % (stride - region + 1));
        content.replace(at, region, noise(region, random));
    }
    content.insert(content.size() * 2 / 5, noise(1000, random));
    return content;
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "publish_bench_tree: cannot read " << path << '\n';
        return std::nullopt;
    }
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool writeFile(const fs::path& path, const std::string& content) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        std::cerr << "publish_bench_tree: cannot write " << path << '\n';
        return false;
    }
    return true;
}

int writePack(const fs::path& path, std::size_t size) {
    SplitMix random{20240601};
    const std::string content = pack(size, random);
    std::cout << content.size() << '\n';
    return writeFile(path, content) ? 0 : 1;
}

int writeEditedPack(const fs::path& v1, const fs::path& v2) {
    // A seed of its own, so that the edit does not follow from the bytes that made the pack.
    SplitMix random{20240602};
    const auto original = readFile(v1);
    if (!original)
        return 1;
    const std::string content = editPack(*original, random);
    if (content.empty()) {
        std::cerr << "publish_bench_tree: " << v1 << " is too small to edit\n";
        return 1;
    }
    std::cout << content.size() << '\n';
    return writeFile(v2, content) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool big = argc == 5 && std::string(argv[2]) == "--big";
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode == "--pack")
        return writePack(argv[2], static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10)) << 20);
    if (mode == "--edit-pack")
        return writeEditedPack(argv[2], argv[3]);
    if (argc != 3 && !big) {
        std::cerr << "usage: publish_bench_tree DIR MEGABYTES\n"
                     "       publish_bench_tree DIR --big FILES MIB\n"
                     "       publish_bench_tree --pack FILE MIB\n"
                     "       publish_bench_tree --edit-pack V1 V2\n";
        return 2;
    }
    const fs::path root = argv[1];
    SplitMix random{20240601};
    if (big) {
        const unsigned files = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
        const std::size_t fileSize = static_cast<std::size_t>(std::strtoull(argv[4], nullptr, 10)) << 20;
        for (unsigned index = 0; index < files; ++index)
            if (!writeFile(root / "archives" / ("part " + std::to_string(index) + ".pak"),
                           archive(fileSize, random)))
                return 1;
        std::cout << std::uint64_t{files} * fileSize << '\n';
        return 0;
    }
    const std::uint64_t target = std::strtoull(argv[2], nullptr, 10) * 1000 * 1000;
    static const char* const folders[] = {"maps", "maps/old town", "sounds", "textures", "text", "models"};
    std::uint64_t written = 0;
    for (unsigned index = 0; written < target; ++index) {
        // Sizes from 4 KB to 12 MB, most of them small, as in a game's data folder.
        const std::uint64_t pick = random.next();
        const unsigned scale = static_cast<unsigned>(pick % 4);
        const std::size_t sizes[] = {4096 + pick % 60000, 65536 + pick % 400000, 500000 + pick % 2000000,
                                     2000000 + pick % 10000000};
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizes[scale], target - written));
        const fs::path folder = root / folders[index % 6];
        std::string content;
        std::string extension;
        switch (index % 3) {
        case 0:
            content = prose(size, random);
            extension = ".txt";
            break;
        case 1:
            content = tileMap(size, random);
            extension = ".map";
            break;
        default:
            content = noise(size, random);
            extension = ".dat";
            break;
        }
        if (!writeFile(folder / ("file " + std::to_string(index) + extension), content))
            return 1;
        written += size;
    }
    std::cout << written << '\n';
    return 0;
}
