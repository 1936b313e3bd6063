/*
 * Sorts page messages by channel, turns each into a typed request or command and moves it to the
 * matching service. A service that is not set drops the request silently. Only the files branch
 * replies from here, when its data cannot be decoded; otherwise the reply is left to the service.
 */
#include "lib/bridge.h"

#include <algorithm>
#include <cctype>

#include "lib/reply.h"

namespace bz {

std::string clean_save_name(std::string name) {
  // Each separator becomes one dash, so the length stays the same: "a/b:c.pdf" turns into
  // "a-b-c.pdf".
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; }, '-');
  return name;
}

bool wants_pdf_filter(std::string_view name) {
  auto dot = name.rfind('.');
  // Without a dot the whole name counts as the extension: "pdf" passes, while "map.pdf.txt" does
  // not.
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (ext.size() != 3) return false;
  // The casts matter: tolower is undefined for negative char values, which non-ASCII bytes can be.
  return std::tolower(static_cast<unsigned char>(ext[0])) == 'p' &&
         std::tolower(static_cast<unsigned char>(ext[1])) == 'd' &&
         std::tolower(static_cast<unsigned char>(ext[2])) == 'f';
}

static void tiles(const Services& s, const WindowRef& caller, const Json& msg) {
  TilesRequest req;
  req.op = read_text(msg, "op");
  req.req_id = read_whole(msg, "reqId");
  req.base = read_text(msg, "base");
  req.coords = read_texts(msg, "coords");
  if (s.tiles) s.tiles->start_job(caller, std::move(req));
}

static void radio(const Services& s, const Json& msg) {
  std::string op = read_text(msg, "op");
  std::optional<RadioCommand> cmd;
  if (op == "connect") {
    cmd = RadioConnect{};
  } else if (op == "disconnect") {
    cmd = RadioDisconnect{};
  } else if (op == "send") {
    // Undecodable Base64 leaves `cmd` empty, just as an unknown operation does, so nothing is
    // pushed.
    if (auto bytes = read_base64(msg, "frame")) cmd = RadioSend{std::move(*bytes)};
  }
  // A closed queue means the radio manager has ended: the command is dropped.
  if (cmd && s.radio) s.radio->push(std::move(*cmd));
}

static void files(const Services& s, const WindowRef& caller, const Json& msg) {
  SaveRequest req;
  req.req_id = read_whole(msg, "reqId");
  req.name = clean_save_name(read_text_or(msg, "name", "Brisolan.pdf"));
  auto bytes = read_base64(msg, "data");
  if (!bytes) {
    // The Save flow is not started on this path, so the page gets its answer here.
    if (caller) caller->eval(file_nothing_to_save(req.req_id));
    return;
  }
  req.pdf_filter = wants_pdf_filter(req.name);
  req.bytes = std::move(*bytes);
  if (s.files) s.files->start(caller, std::move(req));
}

void bridge(const Services& services, const WindowRef& caller, std::string_view channel, const Json& msg) {
  if (channel == "tiles") {
    tiles(services, caller, msg);
  } else if (channel == "radio") {
    radio(services, msg);
  } else if (channel == "files") {
    files(services, caller, msg);
  }
}

}  // namespace bz
