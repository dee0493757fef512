#pragma once

#include <string>
#include <string_view>

namespace patchmere {

/// text made harmless for a terminal, the one form in which outside bytes (names from manifests and
/// file systems, request targets, error descriptions that quote them) reach a console. Text is read
/// as UTF-8: a well-formed character passes as it stands, except the controls. Shown as \xNN, one
/// per byte: the C0 controls but line feed and tab, DEL, the C1 controls U+0080-U+009F, and every
/// byte that is not part of a well-formed UTF-8 character. So a name in the ANSI code page shows its
/// bytes beyond ASCII as \xNN (code page 1252's "é" as \xE9), and no lone byte 0x80-0x9F, which a
/// terminal reading 8-bit controls takes for one (0x9B starts a sequence), ever reaches the output.
/// CR LF becomes a line feed. Never throws but for memory.
std::string terminalText(std::string_view text);

/// As terminalText, for text that must stay on one line: line feeds and tabs are escaped too.
std::string terminalLine(std::string_view text);

} // namespace patchmere
