#pragma once

// What is left of WebKit's own context menu in the window: only the editing actions of a text
// field or a selection (cut, copy, paste, spelling, input methods). Navigation (back, forward,
// stop, reload), links, images, media and the inspector never show: the page has one document
// and no address to go to. Main thread.

#include <webkit2/webkit2.h>

namespace tamblorix::app::window {

// Removes every item that is not an editing action, and separators left at either end or
// doubled. Answers whether an item remains (when none does, no menu should be shown).
bool keep_editing_items(WebKitContextMenu* menu);

}  // namespace tamblorix::app::window
