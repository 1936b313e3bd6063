/*
 * Looks up font families through fontconfig and reads the desktop's interface font from the GTK
 * settings, copying results out before the C objects are freed.
 */
#include "platform/linux/installed_fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

namespace bz {

bool font_family_installed(std::string_view family) {
  // fontconfig needs a terminated string, which a string_view does not promise.
  std::string name(family);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  // A null configuration means fontconfig's current one.
  FcFontSet* found = FcFontList(nullptr, pattern, fields);
  bool any = found && found->nfont > 0;
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  return any;
}

std::string desktop_font_family() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return {};
  gchar* font = nullptr;
  g_object_get(settings, "gtk-font-name", &font, nullptr);
  if (!font) return {};
  PangoFontDescription* desc = pango_font_description_from_string(font);
  g_free(font);
  // The family belongs to `desc`, and is null when the font text names none.
  const char* family = pango_font_description_get_family(desc);
  std::string out = family ? family : "";
  pango_font_description_free(desc);
  return out;
}

}  // namespace bz
