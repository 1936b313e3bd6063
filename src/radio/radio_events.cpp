/*
 * Turns radio state and received frames into script calls on the page, with both senders going
 * through one function that skips a null window.
 */
#include "radio/radio_events.h"

#include "lib/base64.h"
#include "lib/reply.h"

namespace bz {

void emit_radio_event(const WindowRef& window, std::string_view kind, const Json& payload) {
  if (window) window->eval(radio_event(kind, payload));
}

void send_radio_status(const WindowRef& window, bool connected, std::string_view text) {
  Json payload = Json::object();
  payload["connected"] = connected;
  payload["text"] = std::string(text);
  emit_radio_event(window, "status", payload);
}

void send_radio_rx(const WindowRef& window, std::string_view frame) {
  // Base64 lets arbitrary frame bytes travel as JSON text.
  emit_radio_event(window, "rx", Json{{"frame", base64_encode(frame)}});
}

}  // namespace bz
