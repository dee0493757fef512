#pragma once

#include "signing/Sha256.h"
#include "update/LauncherVersion.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace patchmere {

/// The systems a launcher is published for, each on its own channel.
enum class LauncherPlatform { Windows, Linux };

/// "windows" or "linux", as the command line and the description write it.
std::string_view platformName(LauncherPlatform platform);
/// The platform of that name (exactly as platformName writes it), or nothing.
std::optional<LauncherPlatform> platformNamed(std::string_view name);
/// The platform this program was built for.
LauncherPlatform thisPlatform();

/// The channel's files in the update site's update/ folder, one pair per platform:
/// launcher-<platform>.txt, the description (with launcher-<platform>.txt.sig on a signed site),
/// and the container of the executable, named after it: patchmere.exe.zlib or patchmere.zlib.
/// No manifest can list a file of the launcher's own name, so no build ever writes or removes
/// these containers, and a launcher that knows nothing of the channel never asks for them.
std::string launcherDescriptionName(LauncherPlatform platform);
std::string launcherContainerName(LauncherPlatform platform);

/// Largest executable, and container, a channel may offer.
inline constexpr std::int32_t maxLauncherBytes = 256 << 20;
/// Largest description read; a sound one has about 170 bytes.
inline constexpr std::size_t maxLauncherDescriptionBytes = 1024;

/// What the channel says about the launcher it offers. As text, six lines, each ending in "\n",
/// in this order and nothing else:
///
///     Patchmere launcher 1
///     platform windows
///     version 1.10
///     size <bytes of the executable>
///     packed <bytes of its .zlib container>
///     sha256 <64 lower-case hexadecimal digits: the executable>
///
/// Sizes are plain decimal numbers (no sign, no leading zero) from 1 to maxLauncherBytes.
struct LauncherDescription {
    LauncherPlatform platform = LauncherPlatform::Windows;
    LauncherVersion version = *LauncherVersion::parse("0");
    std::int32_t size = 0;       ///< bytes of the executable
    std::int32_t packedSize = 0; ///< bytes of its container
    Digest sha256{};             ///< SHA-256 of the executable
};

/// The description as the channel publishes it.
std::string launcherDescriptionText(const LauncherDescription& description);

/// Reads a description in the format above, strictly: any other byte, line or order, an empty or
/// over-long text, a version that is not one or a size out of range is refused. Throws
/// RuntimeError saying what is wrong.
LauncherDescription parseLauncherDescription(std::span<const std::uint8_t> text);

} // namespace patchmere
