#pragma once

#include "servers/ChooserResult.h"
#include "servers/ServerTable.h"
#include "support/MessageBox.h"

#include <optional>
#include <string>

namespace patchmere {

/// The chooser's controls as OK finds them.
struct ChooserControls {
    enum class Option { None, Local, Specify };

    Option option = Option::None;   ///< the option button chosen, if any
    std::string typedHost;          ///< the address box's text, as typed
    std::string typedPort;          ///< the port box's text, as typed
    std::optional<int> selectedRow; ///< the list row selected, from 0; row r shows entry r + 1
};

/// Why OK leaves the chooser open.
enum class OkRefusal { NothingChosen, TypedPortInvalid, ServerPortInvalid };

/// What OK does: the chooser result it leaves, published whichever way, and unless the choice is
/// refused, the chooser closes. A refusal comes with the box that tells the player why.
struct ChooserOk {
    struct Refused {
        OkRefusal reason;
        MessageBox box;
    };

    ChooserResult result;
    std::optional<Refused> refused;
};

/// The OK rules over the chooser's result so far. Local and Specify lend the default entry's name
/// and update URL (none without a default entry) and keep Version; a row takes its own entry's
/// fields. A port that does not convert refuses and leaves the result as it was; nothing chosen
/// refuses after clearing both flags. Throws std::out_of_range for a row past the 100 entries.
ChooserOk decideOk(const ChooserControls& controls, const ServerTable& servers, const ChooserResult& current);

} // namespace patchmere
