#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

/**
 * One local process that carries a Prometheus scrape rule, as the analyzer
 * hands it to the scrape client every interval: the ports to scrape, the
 * metrics path, the rule's options (the client reads "url", "host",
 * "use_https", "auth_cert_path", "auth_key_path", "auth_token_path",
 * "username" and "password"), its tags and the orchestrator tags of the
 * process's container.
 */
struct prom_process
{
	std::string m_name;
	int32_t m_pid = 0;
	int32_t m_vpid = 0;
	std::string m_container_id;
	std::set<uint16_t> m_ports;
	std::string m_path;
	std::map<std::string, std::string> m_options;
	std::map<std::string, std::string> m_tags;
	std::unordered_map<std::string, std::string> m_infra_tags;

	bool operator==(const prom_process &other) const
	{
		return m_name == other.m_name && m_pid == other.m_pid && m_vpid == other.m_vpid &&
		       m_container_id == other.m_container_id && m_ports == other.m_ports &&
		       m_path == other.m_path && m_options == other.m_options &&
		       m_tags == other.m_tags && m_infra_tags == other.m_infra_tags;
	}
	bool operator!=(const prom_process &other) const { return !(*this == other); }
};
