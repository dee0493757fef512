#pragma once

#include "support/RuntimeError.h"

namespace patchmere {

/// A chunk index, a chunk or a chunked container that breaks the format's rules. what() names the
/// rule and, for an index, the byte offset where it is broken.
class DeltaError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

} // namespace patchmere
