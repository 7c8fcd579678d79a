#pragma once

#include "config/configuration_unit.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class yaml_configuration;

/** Value texts and text parsing of the typed units, one overload per value type. */
namespace type_config_text
{
std::string to_text(const std::string &value);
std::string to_text(bool value);
std::string to_text(int value);
std::string to_text(unsigned int value);
std::string to_text(unsigned short value);
std::string to_text(long value);
std::string to_text(unsigned long value);
std::string to_text(double value);
std::string to_text(const std::vector<std::string> &value);
std::string to_text(std::chrono::seconds value);
std::string to_text(std::chrono::microseconds value);
std::string to_text(std::chrono::nanoseconds value);
std::string to_text(k8s_export_format value);

bool from_text(const std::string &text, std::string &value);
bool from_text(const std::string &text, bool &value);
bool from_text(const std::string &text, int &value);
bool from_text(const std::string &text, unsigned int &value);
bool from_text(const std::string &text, unsigned short &value);
bool from_text(const std::string &text, long &value);
bool from_text(const std::string &text, unsigned long &value);
bool from_text(const std::string &text, double &value);
bool from_text(const std::string &text, std::vector<std::string> &value);
bool from_text(const std::string &text, std::chrono::seconds &value);
bool from_text(const std::string &text, std::chrono::microseconds &value);
bool from_text(const std::string &text, std::chrono::nanoseconds &value);
bool from_text(const std::string &text, k8s_export_format &value);
} // namespace type_config_text

/**
 * A setting of value type T: default, current value, optional bounds applied
 * at init, a frozen flag that makes init a no-op, and a post-init hook that
 * runs after every unit has read its files.
 */
template <typename T> class type_config : public configuration_unit
{
public:
	using hook = std::function<void(type_config<T> &)>;

	type_config(const T &default_value, const std::string &description, const std::string &key,
	            const std::string &subkey, const std::string &subsubkey)
	    : configuration_unit(key, subkey, subsubkey, description), m_default(default_value),
	      m_data(default_value), m_configured(default_value)
	{
	}

	const T &get_value() const { return m_data; }
	const T &get_default() const { return m_default; }
	/**
	 * The value the last init gave the unit (clamped), which set leaves alone;
	 * the default until then.
	 */
	const T &get_configured_value() const { return m_configured; }

	/** Replaces the current value; never clamped, set-in-config untouched. */
	virtual void set(const T &value) { m_data = value; }
	/** Replaces the default; the next init starts from it. */
	void set_default(const T &value) { m_default = value; }
	/** Bounds take effect at the next init. */
	void min(const T &value) { m_min = std::make_unique<T>(value); }
	void max(const T &value) { m_max = std::make_unique<T>(value); }
	/**
	 * A file value failing check is a configuration error ("Config file error
	 * at key <key>: <value> <rule>") and the default stands.
	 */
	void valid_if(std::function<bool(const T &)> check, const std::string &rule)
	{
		m_check = std::move(check);
		m_check_rule = rule;
	}
	void freeze() { m_frozen = true; }
	bool is_frozen() const { return m_frozen; }
	void post_init(hook value) { m_post_init = std::move(value); }

	bool is_set_in_config() const override { return m_set_in_config; }
	void set_set_in_config(bool value) override { m_set_in_config = value; }

	std::string value_to_string() const override { return type_config_text::to_text(m_data); }
	std::string value_to_yaml() const override { return type_config_text::to_text(m_data); }
	bool string_to_value(const std::string &value) override
	{
		return type_config_text::from_text(value, m_data);
	}

	/**
	 * The value of the first key found in the highest-priority file, checked
	 * and clamped; two alternate keys in one file are an error. Defined with
	 * the reader, for the value types below only.
	 */
	void init(const yaml_configuration &raw_config) override;

	void post_init() override
	{
		if(m_post_init)
		{
			m_post_init(*this);
		}
	}

private:
	static int lookup(const yaml_configuration &raw_config, const config_key &record, T &out);

	void clamp()
	{
		if(m_min && m_data < *m_min)
		{
			m_data = *m_min;
		}
		else if(m_max && *m_max < m_data)
		{
			m_data = *m_max;
		}
	}

	T m_default;
	T m_data;
	bool m_set_in_config = false;
	T m_configured;
	bool m_frozen = false;
	std::unique_ptr<T> m_min;
	std::unique_ptr<T> m_max;
	std::function<bool(const T &)> m_check;
	std::string m_check_rule;
	hook m_post_init;
};

// Instantiated once, with the reader, for every value type a setting has.
extern template class type_config<std::string>;
extern template class type_config<bool>;
extern template class type_config<int>;
extern template class type_config<unsigned int>;
extern template class type_config<unsigned short>;
extern template class type_config<long>;
extern template class type_config<unsigned long>;
extern template class type_config<double>;
extern template class type_config<std::vector<std::string>>;
extern template class type_config<std::chrono::seconds>;
extern template class type_config<std::chrono::microseconds>;
extern template class type_config<std::chrono::nanoseconds>;
extern template class type_config<k8s_export_format>;

/**
 * Makes a shared unit with chained setters; lives only on the stack of a
 * static initialiser, the built unit is kept in a c_ global.
 */
template <typename T> class type_config_builder
{
public:
	using ptr = std::shared_ptr<type_config<T>>;

	type_config_builder(const T &default_value, const std::string &description,
	                    const std::string &key, const std::string &subkey,
	                    const std::string &subsubkey)
	    : m_unit(std::make_shared<type_config<T>>(default_value, description, key, subkey,
	                                              subsubkey))
	{
	}

	type_config_builder &min(const T &value)
	{
		m_unit->min(value);
		return *this;
	}
	type_config_builder &valid_if(std::function<bool(const T &)> check, const std::string &rule)
	{
		m_unit->valid_if(std::move(check), rule);
		return *this;
	}
	type_config_builder &max(const T &value)
	{
		m_unit->max(value);
		return *this;
	}
	type_config_builder &hidden(bool value = true)
	{
		m_unit->hidden(value);
		return *this;
	}
	type_config_builder &credential()
	{
		m_unit->credential(true);
		return *this;
	}
	type_config_builder &alternate_key(const std::string &key, const std::string &subkey,
	                                   const std::string &subsubkey)
	{
		m_unit->alternate_key(key, subkey, subsubkey);
		return *this;
	}
	type_config_builder &post_init(typename type_config<T>::hook value)
	{
		m_unit->post_init(std::move(value));
		return *this;
	}
	type_config_builder &freeze()
	{
		m_unit->freeze();
		return *this;
	}

	ptr build() const { return m_unit; }
	/** Same as build(). */
	ptr get() const { return m_unit; }

private:
	ptr m_unit;
};

/** Shorthand for a shared unit held by a c_ global. */
template <typename T> using type_config_ptr = std::shared_ptr<type_config<T>>;
template <typename T> using type_config_const_ptr = std::shared_ptr<const type_config<T>>;
