#pragma once

#include "signing/SigningKeys.h"
#include "tools/publish/ConsoleWindow.h"

#include <filesystem>
#include <optional>
#include <string>

namespace patchmere {

/// One update pass against a published site, laid out as the launcher's program folder.
struct SyncOptions {
    /// MASTER1.DAT: http(s)://<host>[:<port>]/update/, the only base the primary pass reads.
    /// MASTER2.DAT: the server's update base (its UPDATEURL), any http:// or https:// URL.
    std::string url;
    std::filesystem::path folder; ///< the program folder
    std::string manifestName;     ///< MASTER1.DAT or MASTER2.DAT
    std::string serverName;       ///< MASTER2.DAT only: files go to <folder>/<serverName>.files
    unsigned jobs = 0;            ///< downloads at once, 1 to 16; 0 keeps the launcher's default
    bool repair = false;          ///< also compare the content of files whose size and time hold
    /// Checks every signature as a launcher built with this key.
    std::optional<PublicKey> publicKey;
    /// Where the publication numbers accepted are kept; empty: defaultPublicationNumbersFile().
    /// Never inside folder, where a served file could replace them.
    std::filesystem::path numbersFile;
};

/// The user's own file of publication numbers, outside every folder a pass updates:
/// %LOCALAPPDATA%\Patchmere\publication-numbers on Windows, else
/// $XDG_STATE_HOME/patchmere/publication-numbers ($HOME/.local/state without it). Throws
/// RuntimeError when the environment names no such place.
std::filesystem::path defaultPublicationNumbersFile();

/// Runs the primary pass (MASTER1.DAT, into folder) or the secondary pass (MASTER2.DAT, into
/// folder/<serverName>.files) with the launcher's engine, creating those folders when missing.
/// True when the pass went through every entry; false when it was left early by a Yes to go on
/// without updating. Throws RuntimeError for options the pass cannot use and ProgramEnd when the
/// pass ends the program.
bool syncSite(const SyncOptions& options, ConsoleWindow& window);

} // namespace patchmere
