/*
 * Turns one executable into a compressed container and a text description that launchers read. The
 * program is read and checked, then hashed, compressed and measured in memory; only after that are
 * the output folder and the two files touched. The order matters, because compression replaces the
 * bytes that the size and hash describe, and the old description has to be read before it is
 * overwritten. Refusals are exceptions, while a version that is not newer only adds a warning to
 * the result.
 */
#include "tools/publish/LauncherPublisher.h"

#include "support/ContainerHeader.h"
#include "support/ExecutableKind.h"
#include "support/ReplacementFile.h"
#include "support/RuntimeError.h"
#include "support/clsCompression.h"

#include <zlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace patchmere {

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> readExecutable(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        throw RuntimeError("launcher: " + path.string() + " is not a file");
    const auto size = fs::file_size(path, error);
    // Checked before the range test, since a failed file_size() returns the largest value and
    // would be reported as an oversized launcher.
    if (error)
        throw RuntimeError("launcher: cannot read the size of " + path.string() + ": " + error.message());
    if (size == 0 || size > static_cast<std::uint64_t>(maxLauncherBytes))
        throw RuntimeError("launcher: " + path.string() + " has " + std::to_string(size) +
                           " bytes; a launcher has 1 to " + std::to_string(maxLauncherBytes));
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank since its size was taken fails the read, and one that grew still has a
    // byte to peek at. Either way the bytes would not be one whole program.
    if (!in || in.peek() != std::char_traits<char>::eof())
        throw RuntimeError("launcher: cannot read " + path.string() +
                           " whole (it changed while being read?)");
    return bytes;
}

// Throws when the format is unknown or belongs to the other platform. The message adds what the
// file is only when its format was recognised.
void checkKind(const std::vector<std::uint8_t>& bytes, const fs::path& path, LauncherPlatform platform) {
    const auto kind = executableKind(std::span<const std::uint8_t>(bytes));
    const auto wanted =
        platform == LauncherPlatform::Windows ? ExecutableKind::Format::Pe : ExecutableKind::Format::Elf;
    if (!kind || kind->format != wanted)
        throw RuntimeError(
            "launcher: " + path.string() + " is not a " +
            (platform == LauncherPlatform::Windows ? "Windows program (PE)" : "Linux program (ELF)") +
            (kind ? ", but " + describeExecutableKind(*kind) : std::string()) +
            "; a launcher that switched it in would no longer start");
}

// The version the channel offered until now, when there is a sound description.
std::optional<LauncherVersion> offeredVersion(const fs::path& description) {
    std::ifstream in(description, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Room for one byte more than a description may have, so that an overlong file reaches the
    // parser as overlong instead of cut to a length that might pass.
    std::vector<std::uint8_t> bytes(maxLauncherDescriptionBytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A shorter file makes read() fail, which is expected here; gcount() tells how many bytes
    // really arrived.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    try {
        return parseLauncherDescription(bytes).version;
    } catch (const RuntimeError&) {
        // A damaged description counts as no earlier offer, so it costs the warning but does not
        // stop the publishing that replaces it.
        return std::nullopt;
    }
}

} // namespace

LauncherPublishResult publishLauncher(const LauncherPublishOptions& options) {
    std::vector<std::uint8_t> bytes = readExecutable(options.executable);
    checkKind(bytes, options.executable, options.platform);

    LauncherPublishResult result;
    result.description = options.out / launcherDescriptionName(options.platform);
    result.container = options.out / launcherContainerName(options.platform);
    // An equal version warns as well: republishing changed bytes under the same number does not
    // reach launchers already at it.
    if (const auto previous = offeredVersion(result.description); previous && *previous >= options.version)
        result.warnings.push_back(result.description.string() + " offered version " + previous->text() +
                                  " until now; launchers already at it keep it rather than take " +
                                  options.version.text());

    LauncherDescription description;
    description.platform = options.platform;
    description.version = options.version;
    // Size and hash are of the plain executable, so both must be taken before bytes is compressed
    // in place below.
    description.size = static_cast<std::int32_t>(bytes.size());
    description.sha256 = sha256(bytes);

    clsCompression compressor;
    const std::int32_t code = compressor.CompressByteArray(bytes, 9);
    if (code != Z_OK)
        throw RuntimeError("launcher: compressing " + options.executable.string() +
                           " failed with zlib code " + std::to_string(code));
    const auto header = ContainerHeader::encode(description.size);
    // From here bytes holds the compressed data. The launcher limit applies to header and data
    // together, so a program just under it that does not compress can still be refused.
    const std::uint64_t packed = header.size() + bytes.size();
    if (packed > static_cast<std::uint64_t>(maxLauncherBytes))
        throw RuntimeError("launcher: the container of " + options.executable.string() + " would have " +
                           std::to_string(packed) + " bytes, more than a launcher may");
    description.packedSize = static_cast<std::int32_t>(packed);

    std::error_code error;
    // A folder that already exists is not an error. A refused executable never gets this far and
    // leaves the output folder as it was.
    fs::create_directories(options.out, error);
    if (error)
        throw RuntimeError("launcher: cannot create " + options.out.string() + ": " + error.message());
    ReplacementFile container(result.container, "launcher: writing the container");
    container.write(header.data(), header.size());
    container.write(bytes.data(), bytes.size());
    container.commit();
    const std::string text = launcherDescriptionText(description);
    writeFileAtomically(result.description,
                        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});

    // Taken from the description because bytes.size() is now the compressed length.
    result.size = static_cast<std::uint64_t>(description.size);
    result.packedSize = packed;
    return result;
}

} // namespace patchmere
