// Stands in for the game client in tests: records how it was started into "<its own path>.run"
// (the working folder on the first line, then one line per argument) and exits. The record is
// written beside it and renamed into place, so a reader never sees half of it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char* argv[]) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return 2;
    const std::filesystem::path record = self.string() + ".run";
    const std::filesystem::path partial = self.string() + ".run.partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << std::filesystem::current_path(error).string() << '\n';
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\n';
        if (!out)
            return 3;
    }
    std::filesystem::rename(partial, record, error);
    return error ? 4 : 0;
}
