/*
 * Hashes a whole buffer, or a file in 1 MiB pieces, through one Sha256 object, so memory use does
 * not grow with the file, and turns hexadecimal text back into a digest.
 */
#include "signing/Sha256.h"

#include "signing/Hex.h"
#include "support/RuntimeError.h"

#include <fstream>
#include <vector>

namespace patchmere {

Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

Digest sha256File(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw RuntimeError("SHA-256 of " + path.string() + ": cannot open the file");
    Sha256 hash;
    // Large reads: a repair hashes files of hundreds of MiB at the speed of the SHA instructions.
    std::vector<char> buffer(1 << 20);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(file.gcount());
        hash.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), got});
    }
    // The loop stops at the end of the file as well as on a read error; only the former sets eof,
    // so the digest of a partly read file is not returned.
    if (!file.eof())
        throw RuntimeError("SHA-256 of " + path.string() + ": cannot read the file");
    return hash.finish();
}

std::optional<Digest> digestFromHex(std::string_view text) {
    Digest digest{};
    if (!fromHex(text, digest))
        return std::nullopt;
    return digest;
}

} // namespace patchmere
