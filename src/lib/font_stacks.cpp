#include "lib/font_stacks.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace bz {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), lower(name)) != names.end();
}

// The keywords that name no family but the web view's own choice.
bool generic(const FontFamily& f) {
  static constexpr std::array<std::string_view, 8> kGeneric = {
      "serif", "sans-serif", "monospace", "cursive", "fantasy", "math", "emoji", "fangsong"};
  return !f.quoted && one_of(f.name, kGeneric);
}

// A desktop font named by one of fontconfig's generic aliases ("Sans 10")
// always resolves, so system-ui is usable then.
bool alias_name(std::string_view family) {
  static constexpr std::array<std::string_view, 6> kAliases = {"sans",  "sans-serif", "sans serif",
                                                               "serif", "monospace",  "mono"};
  return one_of(family, kAliases);
}

bool system_ui(const FontFamily& f) { return !f.quoted && lower(f.name) == "system-ui"; }

std::string write_stack(const std::vector<FontFamily>& families) {
  std::string out;
  for (const auto& f : families) {
    if (!out.empty()) out += ", ";
    // Unquoted names were read as identifiers and go back as they came:
    // quoting a keyword (ui-monospace) would make it a family name.
    if (!f.quoted) {
      out += f.name;
      continue;
    }
    out += '"';
    for (char c : f.name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The value of the first declaration of `property` in `page`; nothing when
// there is none.
std::optional<std::string_view> first_declaration(std::string_view page, std::string_view property) {
  for (std::size_t at = page.find(property); at != std::string_view::npos; at = page.find(property, at + 1)) {
    if (at > 0 && name_char(page[at - 1])) continue;
    std::size_t i = at + property.size();
    while (i < page.size() && space(page[i])) ++i;
    if (i >= page.size() || page[i] != ':') continue;
    std::size_t start = ++i;
    char quote = 0;
    for (; i < page.size(); ++i) {
      char c = page[i];
      if (quote) {
        if (c == '\\')
          ++i;
        else if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ';' || c == '}' || c == '<') {
        return trim(page.substr(start, i - start));
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<FontFamily>> split_font_stack(std::string_view stack) {
  std::vector<FontFamily> out;
  std::size_t i = 0;
  for (;;) {
    while (i < stack.size() && space(stack[i])) ++i;
    FontFamily f;
    if (i < stack.size() && (stack[i] == '"' || stack[i] == '\'')) {
      char quote = stack[i++];
      bool closed = false;
      for (; i < stack.size(); ++i) {
        if (stack[i] == '\\' && i + 1 < stack.size()) {
          f.name += stack[++i];
        } else if (stack[i] == quote) {
          closed = true;
          ++i;
          break;
        } else {
          f.name += stack[i];
        }
      }
      if (!closed) return std::nullopt;
      f.quoted = true;
      while (i < stack.size() && space(stack[i])) ++i;
    } else {
      // Unquoted: identifiers separated by white space.
      std::size_t end = stack.find(',', i);
      std::string_view words = trim(stack.substr(i, end == std::string_view::npos ? end : end - i));
      i = end == std::string_view::npos ? stack.size() : end;
      bool gap = false;
      for (char c : words) {
        if (space(c)) {
          gap = true;
          continue;
        }
        if (!name_char(c) && static_cast<unsigned char>(c) < 0x80) return std::nullopt;
        if (gap && !f.name.empty()) f.name += ' ';
        gap = false;
        f.name += c;
      }
    }
    if (f.name.empty() && !f.quoted) return std::nullopt;
    out.push_back(std::move(f));
    if (i >= stack.size()) break;
    if (stack[i] != ',') return std::nullopt;
    ++i;
  }
  return out;
}

namespace {

// The families with missing ones before the first usable one dropped;
// nothing when none is usable.
std::optional<std::vector<FontFamily>> usable_families(std::vector<FontFamily> families,
                                                       const FamilyInstalled& installed,
                                                       std::string_view system_family) {
  std::vector<FontFamily> kept;
  bool usable = false;
  for (auto& f : families) {
    if (!usable) {
      if (system_ui(f))
        usable = !system_family.empty() && (alias_name(system_family) || installed(system_family));
      else
        usable = generic(f) || installed(f.name);
      if (!usable) continue;
    }
    kept.push_back(std::move(f));
  }
  if (!usable) return std::nullopt;
  return kept;
}

}  // namespace

std::string installed_font_stack(std::string_view stack, const FamilyInstalled& installed,
                                 std::string_view system_family) {
  auto families = split_font_stack(stack);
  if (!families) return std::string(stack);
  auto kept = usable_families(std::move(*families), installed, system_family);
  // Nothing usable at all: the web view's own fallback decides, as before.
  return kept ? write_stack(*kept) : std::string(stack);
}

std::string font_stack_overrides(std::string_view page, const std::vector<std::string>& properties,
                                 const FamilyInstalled& installed, std::string_view system_family) {
  std::string rules;
  for (const auto& property : properties) {
    auto value = first_declaration(page, property);
    auto families = value ? split_font_stack(*value) : std::nullopt;
    if (!families) continue;
    const std::size_t before = families->size();
    auto kept = usable_families(std::move(*families), installed, system_family);
    // Only families are ever dropped: the same count is the same stack.
    if (!kept || kept->size() == before) continue;
    rules += "  " + property + ": " + write_stack(*kept) + ";\n";
  }
  // Doubled, so it outweighs the page's own :root whatever the order.
  return rules.empty() ? std::string() : ":root:root {\n" + rules + "}\n";
}

}  // namespace bz
