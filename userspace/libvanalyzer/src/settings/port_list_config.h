#pragma once

#include "config/configuration_unit.h"

#include <bitset>
#include <cstdint>
#include <string>

/**
 * A setting that holds a set of TCP/UDP ports, merged from every
 * configuration file that lists the key; membership is one bit test.
 */
class port_list_config : public configuration_unit
{
public:
	using ports = std::bitset<65536>;

	port_list_config(const std::string &description, const std::string &key);

	/** Bit p is set when port p is listed. */
	const ports &get_value() const { return m_ports; }

	/** "Count: " and the number of listed entries, duplicates included. */
	std::string value_to_string() const override;
	/** Empty: the list is not written back. */
	std::string value_to_yaml() const override;
	/** Refused: the list is only read from the files. */
	bool string_to_value(const std::string &value) override;
	/** Adds the merged list of every file to the set. */
	void init(const yaml_configuration &raw_config) override;
	void post_init() override;

private:
	ports m_ports;
	uint32_t m_count = 0;
};
