#pragma once

#include <string>

namespace patchmere {

/// The game's own wording on the title window. Every text an operator may rebrand lives in
/// ProductContent.cpp (the pictures live in app/assets); lines are separated by CR LF.
/// Replace the wording there, keeping the agreement's structure: the fixed opening lines, the
/// undertakings in groups separated by empty lines, the credit lines, an empty line and the
/// copyright line with no line break after it.
namespace ProductContent {

/// The game's name, as the agreement defines "Game".
std::string gameName();
/// The one-line tagline shown over the splash picture.
std::string tagline();
/// Two lines: the lead designer's credit, CR LF, thanks to the other contributors.
std::string teamCredits();
/// The whole user agreement, built piece by piece.
std::string agreementText();

} // namespace ProductContent

} // namespace patchmere
