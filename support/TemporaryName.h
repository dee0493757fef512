#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace patchmere {

/// A fresh hidden name beside target (".<name>.<random>-<counter>.tmp"), for content that is
/// written in full before it is renamed over target. Two calls never return the same name within a
/// process; across processes the random part makes a clash unlikely, and writers that must never
/// share a file open it exclusively.
std::filesystem::path temporarySibling(const std::filesystem::path& target);

/// The one name beside target under which an unfinished new version of it is kept, so that a later
/// attempt can reuse what it holds (".<name>.partial.tmp"); with previous, the name the partial
/// file moves to while a new attempt reads it (".<name>.partial-old.tmp").
std::filesystem::path partialSibling(const std::filesystem::path& target, bool previous = false);

/// The name of the file whose partial copy fileName is (see partialSibling), or nothing.
std::optional<std::string> partialTargetName(std::string_view fileName);

/// True for a name that temporarySibling or partialSibling gives, whatever file it was meant to
/// become; also for the "<name>.patchmere-<random>-<counter>.tmp" names that earlier releases of
/// the updater gave.
bool isTemporaryName(std::string_view fileName);

} // namespace patchmere
