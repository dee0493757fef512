#include "app/ProductContent.h"

namespace patchmere::ProductContent {

namespace {

constexpr const char* lineEnd = "\r\n";

// Groups of undertakings; an empty line separates one group from the next.
constexpr const char* undertakings[] = {
    "I am responsible for everything done with my account.",
    "I will keep my password to myself and never share, sell or trade my account.",
    "",
    "I will treat other players and the Game's staff with respect.",
    "I will not harass, threaten or impersonate anyone in the Game.",
    "I will keep character names and chat free of offensive language.",
    "",
    "I will not use cheats, bots, exploits or modified clients.",
    "I will report bugs and exploits to the Game's staff instead of using them.",
    "",
    "The Game is offered as it is and may change, pause or end at any time.",
    "Characters, items and progress may be reset or removed.",
    "Breaking this agreement may end my access to the Game.",
};

// Entries carry no line break of their own, since agreementText() adds lineEnd after each.
constexpr const char* credits[] = {
    "The Game is made by the Patchmere sample team.",
    "Its splash picture and texts are placeholders for the game's own.",
};

constexpr const char* copyrightLine = "Copyright (C) The Patchmere sample team. All rights reserved.";

} // namespace

std::string gameName() {
    return "Patchmere Sample Realm";
}

std::string tagline() {
    return "Adventure waits beyond the mountains";
}

std::string teamCredits() {
    // The first literal becomes a std::string because + cannot join two char pointers.
    return std::string("Lead design: the Patchmere sample team") + lineEnd +
           "With thanks to all who built, drew, wrote and tested the Game";
}

std::string agreementText() {
    std::string text;
    text += "USER AGREEMENT Version 1.15";
    text += lineEnd;
    text += "READ CAREFULLY";
    text += lineEnd;
    text += lineEnd;
    // The undertakings and credits say "the Game" and lean on this definition.
    text += "\"Game\" means " + gameName() +
            ", the online role-playing game that this program updates and starts.";
    text += lineEnd;
    text += lineEnd;
    text += "I agree and understand fully the following list:";
    text += lineEnd;
    // An empty entry adds only its CR LF; as the line before has already ended, that shows as one
    // empty line.
    for (const char* line : undertakings) {
        text += line;
        text += lineEnd;
    }
    text += lineEnd;
    for (const char* line : credits) {
        text += line;
        text += lineEnd;
    }
    text += lineEnd;
    text += copyrightLine;
    return text;
}

} // namespace patchmere::ProductContent
