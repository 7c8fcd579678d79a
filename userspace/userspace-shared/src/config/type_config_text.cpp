#include "config/type_config.h"

#include <algorithm>
#include <cctype>

namespace
{
std::string lower(std::string text)
{
	std::transform(text.begin(), text.end(), text.begin(),
	               [](unsigned char c) { return std::tolower(c); });
	return text;
}

// A duration's count is read as an unsigned long and stored into the signed count.
template <typename D> bool duration_from_text(const std::string &text, D &value)
{
	unsigned long count = 0;
	if(!configuration_unit::get_value(text, count))
	{
		return false;
	}
	value = D(static_cast<typename D::rep>(count));
	return true;
}
} // namespace

namespace type_config_text
{
std::string to_text(const std::string &value)
{
	return value;
}
std::string to_text(bool value)
{
	return value ? "true" : "false";
}
std::string to_text(int value)
{
	return std::to_string(value);
}
std::string to_text(unsigned int value)
{
	return std::to_string(value);
}
std::string to_text(unsigned short value)
{
	return std::to_string(value);
}
std::string to_text(long value)
{
	return std::to_string(value);
}
std::string to_text(unsigned long value)
{
	return std::to_string(value);
}
std::string to_text(double value)
{
	return std::to_string(value);
}
std::string to_text(const std::vector<std::string> &value)
{
	return configuration_unit::get_value_string(value);
}
std::string to_text(std::chrono::seconds value)
{
	return std::to_string(value.count());
}
std::string to_text(std::chrono::microseconds value)
{
	return std::to_string(value.count());
}
std::string to_text(std::chrono::nanoseconds value)
{
	return std::to_string(value.count());
}
std::string to_text(k8s_export_format value)
{
	return configuration_unit::get_value_string(value);
}

bool from_text(const std::string &text, std::string &value)
{
	value = text;
	return true;
}
bool from_text(const std::string &text, bool &value)
{
	const std::string word = lower(text);
	if(word == "true")
	{
		value = true;
		return true;
	}
	if(word == "false")
	{
		value = false;
		return true;
	}
	return false;
}
bool from_text(const std::string &text, int &value)
{
	return configuration_unit::get_value(text, value);
}
bool from_text(const std::string &text, unsigned int &value)
{
	return configuration_unit::get_value(text, value);
}
bool from_text(const std::string &text, unsigned short &value)
{
	return configuration_unit::get_value(text, value);
}
bool from_text(const std::string &text, long &value)
{
	return configuration_unit::get_value(text, value);
}
bool from_text(const std::string &text, unsigned long &value)
{
	return configuration_unit::get_value(text, value);
}
bool from_text(const std::string &text, double &value)
{
	return configuration_unit::get_value(text, value);
}
bool from_text(const std::string &, std::vector<std::string> &)
{
	return false;
}
bool from_text(const std::string &text, std::chrono::seconds &value)
{
	return duration_from_text(text, value);
}
bool from_text(const std::string &text, std::chrono::microseconds &value)
{
	return duration_from_text(text, value);
}
bool from_text(const std::string &text, std::chrono::nanoseconds &value)
{
	return duration_from_text(text, value);
}
bool from_text(const std::string &text, k8s_export_format &value)
{
	const std::string word = lower(text);
	if(word == "dedicated")
	{
		value = k8s_export_format::dedicated;
		return true;
	}
	if(word == "generic")
	{
		value = k8s_export_format::generic;
		return true;
	}
	return false;
}
} // namespace type_config_text
