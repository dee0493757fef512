#pragma once

#include <filesystem>

namespace patchmere::testkit {

/// Whether python3 with its zlib module runs here: the independent zlib reader of the tests.
bool pythonZlibPresent();

/// Has python3's zlib module read container as a .zlib container: exactly one zlib stream behind
/// the 4-byte size header, ending at the end of the file, inflating to the stated size; writes
/// what it inflated to output. Fails the calling test when python refuses.
void inflateWithPython(const std::filesystem::path& container, const std::filesystem::path& output);

} // namespace patchmere::testkit
