#pragma once

#include "auto_config/tvagent_auto_configuration.h"

#include <string>
#include <vector>

/**
 * A pushed YAML configuration file. Content must be a YAML map that sets no
 * protected top-level key (identity, collector link and trust anchors); a new
 * file is applied by restarting the process for a configuration update, so
 * the next start reads the layered files again.
 */
class tvagent_yaml_auto_configuration : public tvagent_auto_configuration
{
public:
	/** The fixed comment header written in front of every pushed file. */
	static const std::string s_file_header;

	tvagent_yaml_auto_configuration(const std::string &file_name,
	                                const std::string &config_directory);

	bool validate(const std::string &data, std::string &errstr) override;
	void apply(tvagent_configuration &config) override;

	const std::vector<std::string> &forbidden_keys() const { return m_forbidden_keys; }

private:
	std::vector<std::string> m_forbidden_keys;
};
