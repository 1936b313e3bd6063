// The one page-to-native command. Reads a channel message leniently and hands
// it to the tile service, the radio queue or the Save flow without waiting.
// Unknown channels and operations are dropped without a reply; nothing throws.
#pragma once
#include <string_view>

#include "lib/json_read.h"
#include "lib/services.h"

namespace bz {

void bridge(const Services& services, const WindowRef& caller, std::string_view channel, const Json& msg);

// The files branch's name rules, exposed for tests.
std::string clean_save_name(std::string name);
bool wants_pdf_filter(std::string_view cleaned_name);

}  // namespace bz
