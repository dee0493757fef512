#pragma once

#include <QString>

#include <string>

namespace patchmere {

/// The program's text (bytes in the system's ANSI code page) as Qt holds it. Never fails.
QString fromAnsi(const std::string& text);
/// Qt's text as the program holds it, in the system's ANSI code page. Never fails.
std::string toAnsi(const QString& text);
/// The program's text as a label, text box or message box shows it: its CR LF line breaks become
/// the LF that Qt breaks lines at, since Qt would show the CR as a stray glyph. Never fails.
QString displayText(const std::string& text);

} // namespace patchmere
