// Recognising the supported radios by name, and ordering serial ports so the
// remembered one comes first. Pure text functions; any input is accepted.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "radio/serial_port.h"

namespace bz {

// Upper-cased (full Unicode case mapping where it yields ASCII letters),
// without spaces, hyphens and underscores, contains a supported radio's token.
bool is_supported_radio_name(std::string_view text);

// Stable: the port whose "kiss:" + path equals `remembered` first.
void remembered_port_first(std::vector<SerialCandidate>& ports, std::string_view remembered);

// The port's name as shown: after the last "/" or ".", then " (KISS TNC)".
std::string serial_link_name(std::string_view path);

// Text without surrounding white space.
std::string trim(std::string_view text);

}  // namespace bz
