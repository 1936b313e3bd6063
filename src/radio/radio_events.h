// The radio's answers to the page: "status" and "rx" events through the
// `__radioEvent` hook of the main window. A window that cannot take them
// (gone, or a page without the hook) simply misses them.
#pragma once
#include <string_view>

#include "lib/json_read.h"
#include "lib/script_target.h"

namespace bz {

void emit_radio_event(const WindowRef& window, std::string_view kind, const Json& payload);
void send_radio_status(const WindowRef& window, bool connected, std::string_view text);
// An "rx" event with the frame in standard Base64.
void send_radio_rx(const WindowRef& window, std::string_view frame);

}  // namespace bz
