#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class tvagent_configuration;
class yaml_configuration;

/**
 * One key read straight into one field of the agent configuration, with its
 * default and, when the printout shows it, the text written before its value.
 * Keys whose value is derived, checked against others or printed in a form of
 * its own stay in code; every other key is one row of an area's table.
 */
class plain_key
{
public:
	/** What the field holds, which decides its YAML conversion and printed form. */
	enum kind
	{
		FLAG,
		INTEGER,
		REAL,
		TEXT
	};

	/** Keeps the default out of type deduction, so 1 fits a 16-bit field. */
	template <typename T> struct same
	{
		using type = T;
	};

	/** section may be null for a top-level key; print null for a key the printout skips. */
	template <typename T>
	plain_key(const char *section, const char *key, T tvagent_configuration::*field,
	          typename same<T>::type default_value, const char *print = nullptr)
	    : m_section(section), m_key(key), m_field(field),
	      m_default(std::in_place_type<T>, std::move(default_value)), m_print(print)
	{
	}

	/** Stores the first value the layered files give, or the default. */
	void read(tvagent_configuration &config, const yaml_configuration &files) const;
	bool printed() const { return m_print != nullptr; }
	/** The printed form: the print text followed by the field's value. */
	std::string line(const tvagent_configuration &config) const;
	/** The field's value as the printout writes it. */
	std::string value_text(const tvagent_configuration &config) const;
	std::string default_text() const;
	kind value_kind() const;
	/** Null for a top-level key. */
	const char *section() const { return m_section; }
	const char *key() const { return m_key; }

private:
	using field =
	    std::variant<bool tvagent_configuration::*, int tvagent_configuration::*,
	                 uint16_t tvagent_configuration::*, uint32_t tvagent_configuration::*,
	                 int64_t tvagent_configuration::*, uint64_t tvagent_configuration::*,
	                 double tvagent_configuration::*, std::string tvagent_configuration::*>;
	using value =
	    std::variant<bool, int, uint16_t, uint32_t, int64_t, uint64_t, double, std::string>;

	const char *m_section;
	const char *m_key;
	field m_field;
	value m_default;
	const char *m_print;
};

/**
 * The areas of plain keys. Each area is read at its place in init()'s fixed
 * order and printed, in table order, at its place in the printout, so a new
 * plain key is one row in the table of the area it belongs to.
 */
enum class key_area
{
	logging,
	identity,
	profiling,
	tls,
	command_lines,
	thresholds,
	watchdog,
	watchdog_intervals,
	user_events,
	java,
	java_options,
	velmor_capture,
	exporter,
	k8s,
	mesos,
	process_switches,
	metrics_filters,
	environment,
};

/** The rows of one area, in reading and printing order. */
const std::vector<plain_key> &plain_keys(key_area area);
/** Every area, in declaration order. */
const std::vector<key_area> &all_key_areas();
