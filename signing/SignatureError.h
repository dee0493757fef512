#pragma once

#include "support/RuntimeError.h"

namespace patchmere {

/// A signature, key or digest that cannot be used: missing, malformed, made with another key, not
/// matching the file it covers, or older than one already accepted. what() says which and where.
class SignatureError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

} // namespace patchmere
