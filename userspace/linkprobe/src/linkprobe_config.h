#pragma once
// The connection settings of the tester's own, and filling the settings
// record from the agent configuration.

#include "linkprobe_settings.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

template <typename T> class type_config;

extern type_config<bool> c_ssl_verify_certificate;
extern type_config<std::string> c_proxy_host;
extern type_config<uint32_t> c_proxy_port;
extern std::shared_ptr<type_config<std::string>> c_proxy_user;
extern std::shared_ptr<type_config<std::string>> c_proxy_password;
extern type_config<bool> c_proxy_ssl;
extern type_config<bool> c_ssl_verify_proxy_certificate;
extern type_config<std::string> c_proxy_ca_certificate;

namespace linkprobe
{
// Reads the agent configuration from the install root of program_path and
// fills every field the command line left unset. Entries of the
// configuration's error and warning lists (an unknown key among them) go to
// err, one line each, and the settings keep the values the agent would use;
// a configuration of which no file could be read, or a value that cannot be
// honoured, is thrown.
void read_configuration(linkprobe_settings &settings, const char *program_path, std::ostream &err);
} // namespace linkprobe
