#pragma once

#include "delta/ChunkIndex.h"
#include "signing/Sha256.h"
#include "update/FileEntry.h"
#include "update/Outcome.h"
#include "update/StagedFile.h"
#include "update/TransferDriver.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace patchmere {

/// Installs a big entry's new version from the chunks the player lacks. Fetches the index beside
/// the entry's chunked container (<container URL>.idx, its top first and then only the records of
/// the groups the player lacks), cuts the local copies (the old file, a partial file an earlier
/// attempt left) into chunks, fetches the missing chunks by HTTP range with neighbours joined,
/// several at once, and assembles the new file in order under the entry's partial name. Every
/// fetched chunk and then the whole file are checked against the index; nothing touches the target.
class DeltaInstall {
public:
    struct Setup {
        std::string containerUrl;
        FileEntry entry;
        std::filesystem::path folder; ///< target folder
        std::filesystem::path target; ///< <folder>/<entry's name>
        bool signedSite = false;      ///< then the index is used only with a signed top
        std::optional<Digest> signedTop;
    };

    /// The new file, complete and checked, waiting for its turn; or why not (no index, no local
    /// copy, a server that ignores ranges, a damaged index or chunk, a failed transfer, a stop),
    /// after which the caller fetches the container whole. stopped is asked while waiting.
    static Outcome<std::shared_ptr<StagedFile>> run(TransferDriver& driver, const Setup& setup,
                                                     const std::function<bool()>& stopped);
};

/// Fetches the top of the index beside setup's container and checks it as DeltaInstall does (the
/// signature, the entry's sizes): its file hash says what the new file's content is.
Outcome<ChunkIndexTop> fetchIndexTop(TransferDriver& driver, const DeltaInstall::Setup& setup,
                                     const std::function<bool()>& stopped);

/// Whether an entry is worth installing from its chunks: big enough to have an index, with its old
/// file or a partial file to start from. Reads only whether those files exist.
bool deltaWorthTrying(const FileEntry& entry, const std::filesystem::path& target);

} // namespace patchmere
