#pragma once

#include "config/k8s_export_format.h"

#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

class yaml_configuration;

/**
 * Abstract base of every setting: a dotted key (plus alternate keys used only
 * for reading), a description and a value with text, YAML and JSON forms.
 * A unit registers itself with configuration_manager when it is built and
 * removes itself when destroyed, so it must outlive its registration; the
 * registry holds plain pointers and owns nothing.
 */
class configuration_unit
{
public:
	/** One key path of up to three levels; levels end at the first empty part. */
	struct config_key
	{
		std::string key;
		std::string subkey;
		std::string subsubkey;

		/** The levels joined by ".". */
		std::string to_string() const;
	};

	class exception : public std::runtime_error
	{
	public:
		explicit exception(const std::string &msg);
	};

	configuration_unit(const std::string &key, const std::string &subkey,
	                   const std::string &subsubkey, const std::string &description);
	virtual ~configuration_unit();

	configuration_unit(const configuration_unit &) = delete;
	configuration_unit &operator=(const configuration_unit &) = delete;

	/** The value text. */
	virtual std::string value_to_string() const = 0;
	/** The value as written into YAML and JSON exports. */
	virtual std::string value_to_yaml() const = 0;
	/** Sets the current value from a text; false (value unchanged) when it does not convert. */
	virtual bool string_to_value(const std::string &value) = 0;
	/** Takes the value from the layered files. */
	virtual void init(const yaml_configuration &raw_config) = 0;
	/** Runs after every registered unit's init. */
	virtual void post_init() = 0;
	virtual bool is_set_in_config() const;
	virtual void set_set_in_config(bool value);

	/** Adds a key under which the unit is also read; the registry key never changes. */
	void alternate_key(const std::string &key, const std::string &subkey,
	                   const std::string &subsubkey);

	const std::string &get_key_string() const { return m_keystring; }
	const std::string &get_key() const { return m_keys[0].key; }
	const std::string &get_subkey() const { return m_keys[0].subkey; }
	const std::string &get_subsubkey() const { return m_keys[0].subsubkey; }
	const std::string &get_description() const { return m_description; }
	/** Primary key first, then the alternate keys in the order they were added. */
	const std::vector<config_key> &get_keys() const { return m_keys; }

	/** A hidden unit is left out of the registry's printout and nothing else. */
	void hidden(bool value) { m_hidden = value; }
	bool hidden() const { return m_hidden; }

	/**
	 * A credential unit (a password, a customer key) never shows its value in
	 * the registry's printout and exports. Units whose key names a credential
	 * ("password", "customerid", ...) are credentials from construction.
	 */
	void credential(bool value) { m_credential = value; }
	bool credential() const { return m_credential; }
	/** value_to_yaml, or uri::MASK_TEXT for a credential unit. */
	std::string exported_value() const;

	/** The dotted key, ": " and the value text. */
	std::string to_string() const;
	/** {"<dotted key>": {"description": ..., "value": "<value_to_yaml>"}} as styled JSON. */
	std::string to_json() const;
	/** Reads {"value": "<text>"}; throws configuration_unit::exception on any failure. */
	void from_json(const std::string &json);

	/**
	 * Formatted extraction of one value from a text (leading blanks skipped,
	 * trailing text ignored); false leaves out unchanged.
	 */
	template <typename T> static bool get_value(const std::string &text, T &out)
	{
		std::stringstream ss(text);
		// Independent of the program's global locale (no digit grouping).
		ss.imbue(std::locale::classic());
		T value{};
		ss >> value;
		if(ss.fail() || ss.bad())
		{
			return false;
		}
		out = value;
		return true;
	}

	/** Value text of the types that have no std::to_string. */
	template <typename T> static std::string get_value_string(const T &value);

private:
	std::vector<config_key> m_keys;
	std::string m_description;
	std::string m_keystring;
	bool m_hidden = false;
	bool m_credential = false;
};

template <>
std::string configuration_unit::get_value_string<std::vector<std::string>>(
    const std::vector<std::string> &value);
template <>
std::string configuration_unit::get_value_string<k8s_export_format>(const k8s_export_format &value);
