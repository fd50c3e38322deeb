/*
 * Filters a WebKit context menu in place against an allowlist: one pass sorts items into kept and
 * unwanted, a second removes the unwanted, and a last check trims a trailing separator.
 */
#include "context_menu.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tamblorix::app::window {
namespace {

constexpr std::array kEditing = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
};

bool editing(WebKitContextMenuItem* item) {
  // An action missing from the list, custom ones included, counts as not editing and is dropped.
  return std::ranges::find(kEditing, webkit_context_menu_item_get_stock_action(item)) !=
         kEditing.end();
}

}  // namespace

bool keep_editing_items(WebKitContextMenu* menu) {
  // Collected first: removing an item while walking the menu's list would cut the walk short.
  std::vector<WebKitContextMenuItem*> unwanted;
  bool separator_due = false;  // the last item kept was no separator
  bool kept_any = false;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // A separator stays only directly after a kept item, ignoring removed ones between: Back,
      // sep, Copy, sep, Reload, sep, Paste keeps Copy, sep, Paste.
      if (separator_due) {
        separator_due = false;
      } else {
        unwanted.push_back(item);
      }
    } else if (editing(item)) {
      separator_due = true;
      kept_any = true;
    } else {
      unwanted.push_back(item);
    }
  }
  for (auto* item : unwanted) webkit_context_menu_remove(menu, item);
  // A separator kept last would close the menu with a line.
  const guint left = webkit_context_menu_get_n_items(menu);
  // The count is unsigned, so on an empty menu left - 1 would wrap. One removal is enough, as no
  // two kept separators are adjacent.
  if (left > 0) {
    auto* last = webkit_context_menu_get_item_at_position(menu, left - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  // Set by editing items alone; separators never count.
  return kept_any;
}

}  // namespace tamblorix::app::window
