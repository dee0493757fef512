#pragma once

namespace patchmere {

/// Initialises libsodium once per process; every signing function calls it first. Throws
/// SignatureError when the library cannot start (no usable random source).
void ensureSodium();

} // namespace patchmere
