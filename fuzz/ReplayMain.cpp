// The main of a fuzz target in a build without libFuzzer: it runs every file named on its command
// line, and every file under every folder named, through the target's entry point once, as
// libFuzzer does with files it is given. The tests run each target over its corpus this way, so
// every seed and every reproducer of a fixed fault keeps passing on every compiler.
//
//   fuzz_<target> FILE|FOLDER...
//
// An input that breaks the target's invariant aborts, as under libFuzzer; the input's name is
// printed first. Exit code 1 when an argument is neither a file nor a folder, a file cannot be
// opened, or there is no input at all (an empty corpus would pass without testing anything).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The files an argument names, in a fixed order so that a failure repeats as it was.
std::vector<fs::path> inputsOf(const fs::path& argument) {
    std::error_code error;
    if (fs::is_regular_file(argument, error))
        return {argument};
    if (!fs::is_directory(argument, error))
        throw fs::filesystem_error("neither a file nor a folder", argument, error);
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(argument))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot be opened", file, std::make_error_code(std::errc::io_error));
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::cerr << "replaying " << file.string() << " (" << bytes.size() << " bytes)" << std::endl;
    // A buffer of exactly the input's size, as libFuzzer hands over, so that a read past its end
    // is caught by the sanitizers rather than landing in spare capacity.
    const auto data = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::vector<fs::path> inputs;
        for (int index = 1; index < argc; ++index) {
            const auto found = inputsOf(argv[index]);
            inputs.insert(inputs.end(), found.begin(), found.end());
        }
        if (inputs.empty()) {
            std::cerr << "no input to replay; usage: " << (argc > 0 ? argv[0] : "fuzz_target")
                      << " FILE|FOLDER...\n";
            return 1;
        }
        for (const fs::path& input : inputs)
            replay(input);
        std::cerr << "replayed " << inputs.size() << " inputs, every one clean\n";
        return 0;
    } catch (const fs::filesystem_error& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
