// The analyzer's plain settings object, as far as its components read it so
// far: the latency percentiles and the protocol key truncation.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class trovi_configuration
{
public:
	/** Percentiles in percent (0 to 100); empty when none are configured. */
	const std::set<double> &get_percentiles() const { return m_percentiles; }
	void set_percentiles(const std::set<double> &percentiles) { m_percentiles = percentiles; }

	/** Length to which protocol keys (URLs, statements) are cut. */
	uint32_t get_protocols_truncation_size() const { return m_protocols_truncation_size; }
	void set_protocols_truncation_size(uint32_t size) { m_protocols_truncation_size = size; }

	// Identity of the agent in the reports it sends.
	const std::string &get_machine_id() const { return m_machine_id; }
	void set_machine_id(const std::string &id) { m_machine_id = id; }
	const std::string &get_customer_id() const { return m_customer_id; }
	void set_customer_id(const std::string &id) { m_customer_id = id; }

private:
	std::set<double> m_percentiles;
	uint32_t m_protocols_truncation_size = 512;
	std::string m_machine_id;
	std::string m_customer_id;
};
