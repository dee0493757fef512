#pragma once

#include <stdexcept>
#include <string>

namespace patchmere {

/// A failure the system treats as a run-time error. what() names the operation that failed and
/// the file or URL it was working on, because that text reaches the player in an error box.
class RuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace patchmere
