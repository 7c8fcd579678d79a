// One container as the container table knows it. Records are shared between
// threads as shared pointers to constant objects: a change replaces the
// record instead of editing it.
#pragma once

#include <cstdint>
#include <string>

class trovi_container_info
{
public:
	// Where the asynchronous lookup of a container's metadata stands.
	enum class lookup_state
	{
		STARTED,
		SUCCESSFUL,
		FAILED,
	};

	std::string m_id;
	uint32_t m_container_ip = 0; // IPv4 address in network order, 0 when unknown
	lookup_state m_lookup_state = lookup_state::SUCCESSFUL;
	// VELMOR_AGENT_CONF of the container's own environment; empty when absent.
	std::string m_velmor_agent_conf;
};
