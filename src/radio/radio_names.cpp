#include "radio/radio_names.h"

#include <algorithm>
#include <array>
#include <utility>

namespace bz {
namespace {

constexpr std::array<std::string_view, 6> kSupportedRadioNames = {"UVPRO", "UV50PRO", "BTECH",
                                                                  "VRN76", "GA5WB",   "BENSHI"};

// Letters outside ASCII whose upper case holds ASCII letters (Unicode
// UnicodeData and SpecialCasing); every other non-ASCII letter upper-cases to
// non-ASCII text, which cannot be part of a token.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kSpecialUpper = {{
    {"\xC4\xB1", "I"},       // dotless i
    {"\xC5\xBF", "S"},       // long s
    {"\xC3\x9F", "SS"},      // sharp s
    {"\xEF\xAC\x80", "FF"},  // ligatures ff, fi, fl, ffi, ffl, long st, st
    {"\xEF\xAC\x81", "FI"},
    {"\xEF\xAC\x82", "FL"},
    {"\xEF\xAC\x83", "FFI"},
    {"\xEF\xAC\x84", "FFL"},
    {"\xEF\xAC\x85", "ST"},
    {"\xEF\xAC\x86", "ST"},
    {"\xC7\xB0", "J\xCC\x8C"},      // j with caron
    {"\xE1\xBA\x96", "H\xCC\xB1"},  // h with line below
    {"\xE1\xBA\x97", "T\xCC\x88"},  // t with diaeresis
    {"\xE1\xBA\x98", "W\xCC\x8A"},  // w with ring
    {"\xE1\xBA\x99", "Y\xCC\x8A"},  // y with ring
    {"\xE1\xBA\x9A", "A\xCA\xBE"},  // a with right half ring
    {"\xC5\x89", "\xCA\xBCN"},      // n preceded by apostrophe
}};

std::string upper_without_separators(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool mapped = false;
    for (auto [from, to] : kSpecialUpper) {
      if (text.substr(i, from.size()) == from) {
        out.append(to);
        i += from.size();
        mapped = true;
        break;
      }
    }
    if (mapped) continue;
    char c = text[i++];
    if (c == ' ' || c == '-' || c == '_') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool is_supported_radio_name(std::string_view text) {
  std::string up = upper_without_separators(text);
  return std::any_of(kSupportedRadioNames.begin(), kSupportedRadioNames.end(),
                     [&](std::string_view t) { return up.find(t) != std::string::npos; });
}

void remembered_port_first(std::vector<SerialCandidate>& ports, std::string_view remembered) {
  std::stable_sort(ports.begin(), ports.end(), [&](const SerialCandidate& a, const SerialCandidate& b) {
    return ("kiss:" + a.path == remembered) && !("kiss:" + b.path == remembered);
  });
}

std::string serial_link_name(std::string_view path) {
  auto cut = path.find_last_of("/.");
  std::string_view base = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return std::string(base) + " (KISS TNC)";
}

std::string trim(std::string_view text) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && ws(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace bz
