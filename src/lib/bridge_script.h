// The desktop bridge script and its preparation. The stored text holds three
// placeholders that set-up replaces with JSON string literals.
#pragma once
#include <string>
#include <string_view>

namespace bz {

// The page-world script: channels, desktop marker, secret, tile hand-over.
std::string_view bridge_script_template();
// The script run in the shell's private script world, which alone can reach
// the native message handler; see bridge_script.js.
std::string_view bridge_world_script();
inline constexpr const char* kBridgeWorld = "bz-bridge";
inline constexpr const char* kBridgeHandler = "ipc";

// Replaces every placeholder, in the documented order, by a JSON string literal.
// `notice`: what the window tells the user once at start (empty: nothing).
std::string prepare_bridge_script(std::string_view platform, std::string_view secret_b64,
                                  std::string_view tile_base, std::string_view notice = {});

}  // namespace bz
