#pragma once

#include <string>
#include <string_view>

namespace patchmere {

/// text made harmless for a terminal: every control character that could move the cursor, clear
/// the screen or start an escape sequence (C0 controls but line feed and tab, DEL, and the C1
/// controls U+0080-U+009F in UTF-8) is shown as \xNN, one per byte; CR LF becomes a line feed.
/// Names from manifests reach the console through this, so a name cannot forge or hide output.
std::string terminalText(std::string_view text);

/// As terminalText, for text that must stay on one line: line feeds and tabs are escaped too.
std::string terminalLine(std::string_view text);

} // namespace patchmere
