#pragma once

namespace patchmere {

/// Thrown to end the program at once from any depth. It deliberately does not derive from
/// std::exception, so no handler for run-time errors can swallow it; only the top level catches
/// it and turns it into the program's exit.
struct ProgramEnd {};

} // namespace patchmere
