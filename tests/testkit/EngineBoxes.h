/*
 * Holds the expected message boxes as constants, each with its exact text, title, buttons and
 * icon, for tests to compare with what the updater shows; being inline, each is one object however
 * many sources include it.
 */
#pragma once

#include "support/MessageBox.h"

#include <string>

namespace patchmere::testkit {

// The update passes' boxes, written out here as the player must see them.
inline const MessageBox fileDownloadErrorBox{"File Download Error!", "Error", MessageButtons::RetryCancel,
                                             MessageIcon::None};
// The only one of these boxes that offers no choice, just Ok.
inline const MessageBox fatalErrorBox{"File download error!\r\nThe server may be down.", "Fatal Error",
                                      MessageButtons::Ok, MessageIcon::Critical};
inline const MessageBox lastChanceBox{
    "ERROR!!! Do you wish to override the updater?\r\nHowever, your client may not work "
    "correctly.",
    "Last Chance...", MessageButtons::YesNo, MessageIcon::None};
inline const MessageBox ooohNoooBox{
    "Failed to connect to the update server.\r\nOverride updater and attempt run of the "
    "client?",
    "Oooh Nooo!", MessageButtons::YesNo, MessageIcon::None};

} // namespace patchmere::testkit
