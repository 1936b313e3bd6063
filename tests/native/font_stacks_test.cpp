// The font stacks the shell lays over the page's: which families go, which
// stay, and that anything it cannot read is left as the page wrote it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/font_stacks.h"

namespace bz {
namespace {

// A machine with the DejaVu families only (names compared as fontconfig
// does, without regard to case).
bool dejavu_only(std::string_view family) {
  std::string lower(family);
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127, so
  // the byte goes through unsigned char first.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::set<std::string> kInstalled = {"dejavu sans", "dejavu sans mono", "dejavu serif"};
  return kInstalled.count(lower) > 0;
}

bool with_plex(std::string_view family) { return family == "IBM Plex Sans" || dejavu_only(family); }

// The stack is walked from the front and missing families are dropped until one is usable; the
// rest is kept unexamined. With "Cantarell" as the desktop font, "IBM Plex Sans" is missing,
// system-ui goes because Cantarell is missing too, and "DejaVu Sans" stops the walk.
TEST(FontStacks, DropsMissingFamiliesAheadOfTheFirstUsable) {
  const std::string sans = R"("IBM Plex Sans", system-ui, "DejaVu Sans", sans-serif)";
  const std::string mono = R"("IBM Plex Mono", "DejaVu Sans Mono", ui-monospace, Menlo, Consolas, monospace)";
  struct Case {
    const char* why;
    std::string stack;
    bool (*installed)(std::string_view);
    // The desktop font's name, which decides whether system-ui counts as usable. An empty name
    // makes it unusable.
    std::string system;
    // A changed stack is written out afresh: names that were quoted get double quotes, runs of
    // spaces in unquoted names shrink to one, and letter case is kept. A stack that cannot be
    // read, or has nothing usable, comes back exactly as given.
    std::string want;
  } cases[] = {
      {"neither the first choice nor the desktop's font", sans, dejavu_only, "Cantarell",
       R"("DejaVu Sans", sans-serif)"},
      {"the desktop's font is installed: system-ui is where the look-ups stop", sans, dejavu_only,
       "DejaVu Sans", R"(system-ui, "DejaVu Sans", sans-serif)"},
      {"the desktop's font is a fontconfig alias, which always resolves", sans, dejavu_only, "Sans",
       R"(system-ui, "DejaVu Sans", sans-serif)"},
      {"no desktop font named", sans, dejavu_only, "", R"("DejaVu Sans", sans-serif)"},
      {"the first choice installed: nothing changes", sans, with_plex, "Cantarell",
       R"("IBM Plex Sans", system-ui, "DejaVu Sans", sans-serif)"},
      {"what follows the first usable family stays, missing or not", mono, dejavu_only, "",
       R"("DejaVu Sans Mono", ui-monospace, Menlo, Consolas, monospace)"},
      {"a generic family is usable", R"("Nope", monospace, "Also Nope")", dejavu_only, "",
       R"(monospace, "Also Nope")"},
      {"a quoted generic keyword is a family name", R"("monospace", "DejaVu Sans")", dejavu_only, "",
       R"("DejaVu Sans")"},
      {"unquoted names of several words, any case", "Nope  Sans ,  dejavu   sans,SANS-SERIF", dejavu_only, "",
       R"(dejavu sans, SANS-SERIF)"},
      {"single quotes and escapes", R"('No\'pe', 'DejaVu Sans')", dejavu_only, "", R"("DejaVu Sans")"},
      {"nothing usable: the web view's own fallback decides", R"("Nope", "Neither")", dejavu_only, "",
       R"("Nope", "Neither")"},
      {"a quote left open", R"("IBM Plex Sans, sans-serif)", dejavu_only, "",
       R"("IBM Plex Sans, sans-serif)"},
      {"a function", R"(var(--x), sans-serif)", dejavu_only, "", R"(var(--x), sans-serif)"},
      {"an empty entry", R"("Nope",, sans-serif)", dejavu_only, "", R"("Nope",, sans-serif)"},
      {"empty", "", dejavu_only, "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installed_font_stack(c.stack, c.installed, c.system), c.want) << c.why;
}

TEST(FontStacks, NamesWrittenBackSafely) {
  // A name with a quote or a backslash comes back escaped, never closing
  // its string early.
  auto all = [](std::string_view) { return true; };
  // Everything counts as installed here, so no family is dropped, yet the single quotes still come
  // back as double ones with the inner quotes and backslash escaped.
  EXPECT_EQ(installed_font_stack(R"('A "B" \\C', serif)", all, ""), R"("A \"B\" \\C", serif)");
  // The split yields the unescaped name plus a flag for quoting, which is what tells the family
  // "monospace" from the generic keyword.
  auto split = split_font_stack(R"('A "B" \\C', serif)");
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 2u);
  EXPECT_EQ((*split)[0].name, R"(A "B" \C)");
  EXPECT_TRUE((*split)[0].quoted);
  EXPECT_FALSE((*split)[1].quoted);
}

TEST(FontStacks, StyleSheetFromThePage) {
  // Holds two traps: --x-mono ends like --mono but is another property, and the second --sans
  // comes later and must not replace the first.
  const std::string page = R"(<style>:root {
  --ink: #fff;
  --x-mono: "Ignored";
  --mono: "IBM Plex Mono", "DejaVu Sans Mono", monospace;
  --sans: "IBM Plex Sans", system-ui, "DejaVu Sans", sans-serif;
}
.later { --sans: "Second", serif; }</style>)";
  // The output follows the order of the requested names, not the page's, so --sans comes first.
  // Doubling :root raises the selector's specificity, so the rule wins over the page's own :root
  // wherever the sheet is placed.
  EXPECT_EQ(font_stack_overrides(page, {"--sans", "--mono"}, dejavu_only, "Cantarell"),
            ":root:root {\n"
            "  --sans: \"DejaVu Sans\", sans-serif;\n"
            "  --mono: \"DejaVu Sans Mono\", monospace;\n"
            "}\n");
  // Only what changes is set; nothing to change, no sheet.
  EXPECT_EQ(font_stack_overrides(page, {"--sans", "--mono"}, with_plex, "Cantarell"),
            ":root:root {\n  --mono: \"DejaVu Sans Mono\", monospace;\n}\n");
  auto all = [](std::string_view) { return true; };
  EXPECT_EQ(font_stack_overrides(page, {"--sans", "--mono"}, all, "Cantarell"), "");
  // A property the page does not declare, or a declaration left open.
  EXPECT_EQ(font_stack_overrides(page, {"--serif"}, dejavu_only, ""), "");
  // "Nope" is missing and would be dropped if this were read, so the empty result shows that a
  // declaration without its closing semicolon is skipped.
  EXPECT_EQ(font_stack_overrides("--sans: \"Nope\", serif", {"--sans"}, dejavu_only, ""), "");
  EXPECT_EQ(font_stack_overrides("", {"--sans"}, dejavu_only, ""), "");
}

}  // namespace
}  // namespace bz
