#pragma once
// What one connection test uses: taken from the command line, and from the
// agent configuration when that is read. Each boolean an option can set has
// a companion flag telling whether the command line set it.

#include <cstdint>
#include <string>

struct linkprobe_settings
{
	bool read_configuration = false;
	bool verbose = false;
	std::string customer_key;
	std::string machine_id;
	std::string root_dir = ".";
	std::string collector_host;
	uint16_t collector_port = 0;
	bool collector_ssl = true;
	bool collector_ssl_given = false;
	bool verify_collector = true;
	bool verify_collector_given = false;
	std::string collector_ca_cert;
	std::string ca_cert_dir; // the OpenSSL directory's certs unless given
	bool ca_cert_dir_given = false;
	std::string proxy_host;
	uint16_t proxy_port = 0;
	std::string proxy_user;
	std::string proxy_password;
	bool proxy_ssl = false;
	bool proxy_ssl_given = false;
	// On unless switched off: a TLS proxy is verified like the collector.
	bool verify_proxy = true;
	bool verify_proxy_given = false;
	std::string proxy_ca_cert;
	// proxy_ca_cert is the built-in default, which an install need not have:
	// absent, it is no CA to trust and nothing to report.
	bool proxy_ca_cert_default = false;
};
