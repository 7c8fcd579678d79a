// The container the engine tests look up: its full id, and the short id the
// engine keys it by.
#pragma once

#include <string>

const std::string c_hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string c_id = c_hex.substr(0, 12);
