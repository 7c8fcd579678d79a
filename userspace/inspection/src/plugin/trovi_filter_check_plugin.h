// The field family of one extraction plug-in: its fields, with an optional
// bracketed key or index argument, valued by the plug-in for plug-in
// events of a source it extracts from. The prototype of a plug-in lives in
// a field-family list; each use of a field gets a copy.
#pragma once

#include "filter/trovi_filter_check.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class trovi_plugin_cap_extraction;
class trovi_plugin;

class trovi_filter_check_plugin : public trovi_filter_check
{
public:
	trovi_filter_check_plugin();
	// Throws trovi_exception for a plug-in without field extraction.
	explicit trovi_filter_check_plugin(std::shared_ptr<trovi_plugin> plugin);
	trovi_filter_check_plugin(const trovi_filter_check_plugin &other);
	~trovi_filter_check_plugin() override;
	trovi_filter_check_plugin &operator=(const trovi_filter_check_plugin &) = delete;

	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	bool extract(trovi_evt *evt, std::vector<extract_value> &values,
	             bool sanitize_strings = true) override;

	// What the last parsed field name carried between its brackets.
	const std::string &arg_text() const { return m_arg_text; }
	const char *key_arg() const { return m_key_arg; }
	uint64_t index_arg() const { return m_index_arg; }
	bool has_arg() const { return m_has_arg; }

private:
	void parse_index_arg(const char *str);
	bool source_compatible(uint32_t source_idx);

	std::string m_arg_text;
	const char *m_key_arg = nullptr;
	uint64_t m_index_arg = 0;
	bool m_has_arg = false;
	std::vector<std::string> m_string_results;
	std::vector<uint64_t> m_number_results;
	std::unique_ptr<std::set<uint64_t>> m_compatible_sources;
	std::shared_ptr<trovi_plugin_cap_extraction> m_extractor;
};
