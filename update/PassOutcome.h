#pragma once

namespace patchmere {

/// How an update pass ended when it did not end the program.
enum class PassOutcome {
    Completed, ///< every entry of the manifest was handled
    Skipped,   ///< the player chose to go on without (the rest of) the pass
};

} // namespace patchmere
