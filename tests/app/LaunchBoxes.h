#pragma once

#include "support/MessageBox.h"

namespace patchmere::apptest {

// The launch sequence's own boxes, written out here as the player must see them.
inline const MessageBox noServerListBox{
    "Unable to get connection information.\r\nUpdate server might be down.", "Yikes!", MessageButtons::Ok,
    MessageIcon::Critical};
inline const MessageBox oldServerListBox{
    "The connection information cannot be updated.\r\nUse existing connection file?", "Yikes!",
    MessageButtons::YesNo, MessageIcon::None};
inline const MessageBox updateQuestionBox{"Update?", "Patchmere", MessageButtons::YesNo, MessageIcon::None};

} // namespace patchmere::apptest
