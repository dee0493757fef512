#pragma once

#include <string>

namespace patchmere {

enum class MessageButtons { Ok, YesNo, RetryCancel };
enum class MessageIcon { None, Critical, Exclamation };
enum class MessageAnswer { Ok, Yes, No, Retry, Cancel };

/// One modal message box as the system describes it: text, title, button set and icon.
/// An empty title means the program's own title ("Patchmere").
struct MessageBox {
    std::string text;
    std::string title;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;

    bool operator==(const MessageBox&) const = default;
};

/// The program's title, shown on boxes that have none of their own.
inline constexpr const char* programTitle = "Patchmere";

} // namespace patchmere
