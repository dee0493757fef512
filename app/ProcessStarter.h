#pragma once

#include <filesystem>
#include <string>

namespace patchmere {

/// Starts the game client. Injected so that tests can point it at a stand-in program.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;

    /// Starts program with argument as its one argument (never through a shell) in
    /// workingFolder, without waiting for it. Throws RuntimeError naming the program when it is
    /// missing or cannot be started.
    virtual void start(const std::filesystem::path& program, const std::string& argument,
                       const std::filesystem::path& workingFolder) = 0;
};

} // namespace patchmere
