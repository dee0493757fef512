#pragma once

#include "app/ProcessStarter.h"

#include <QStringList>

namespace patchmere {

/// Starts the client as a detached process with its own normal window. Outside Windows, a client
/// that is a Windows program (it starts with "MZ") runs through wine when wine is installed.
class ClientStarter : public ProcessStarter {
public:
    /// wineFolders: where to look for wine; empty means the folders of PATH.
    explicit ClientStarter(QStringList wineFolders = {});

    /// Throws RuntimeError naming the program when it is missing, is a Windows program with no way
    /// to run it here, or the system refuses to start it.
    void start(const std::filesystem::path& program, const std::string& argument,
               const std::filesystem::path& workingFolder) override;

private:
    QStringList m_wineFolders;
};

} // namespace patchmere
