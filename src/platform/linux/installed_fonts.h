// Which font families this machine has, asked of fontconfig, and the family
// the desktop names as its interface font (GTK's gtk-font-name), which is
// what the web view draws for `system-ui`. GTK must be initialised before
// desktop_font_family is called; it returns empty when no font is named.
#pragma once
#include <string>
#include <string_view>

namespace bz {

// True when at least one installed face carries the family name (any case).
bool font_family_installed(std::string_view family);

std::string desktop_font_family();

}  // namespace bz
