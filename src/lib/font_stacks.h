// The page's font stacks without the families this machine lacks. A web
// view looks a family up for every size and weight it draws, and a family
// that is not installed costs as much as one that is (a walk of every alias
// the font configuration knows), so the families ahead of the first usable
// one are dropped when missing. What the page draws does not change: the
// first usable family stays first, and everything from it on (the families
// per-character fallback tries) is kept as written.
// Input that cannot be read (an unterminated quote) is handed back unchanged.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bz {

// Whether a family (as written in the stack, without quotes) is installed.
using FamilyInstalled = std::function<bool(std::string_view family)>;

struct FontFamily {
  std::string name;  // without quotes; an unquoted name's words joined by one space
  bool quoted = false;
};

// A CSS family list; nothing when a quote is left open or an entry is not a
// name (a function, an empty entry).
std::optional<std::vector<FontFamily>> split_font_stack(std::string_view stack);

// The stack with missing families before the first usable one dropped. A
// generic family (sans-serif, monospace, ...) is usable; `system-ui` is
// usable when `system_family` (the family the desktop names as its font) is
// installed or is one of fontconfig's generic aliases ("Sans"). Quoted names are written back double-quoted,
// the others as read.
std::string installed_font_stack(std::string_view stack, const FamilyInstalled& installed,
                                 std::string_view system_family);

// A style sheet that sets each of `properties` (custom properties such as
// "--sans") to its trimmed stack, reading each one's first declaration in
// `page`; empty when no stack changes.
std::string font_stack_overrides(std::string_view page, const std::vector<std::string>& properties,
                                 const FamilyInstalled& installed, std::string_view system_family);

}  // namespace bz
