// Counts the CPUs of a cpuset list such as "0-3,8". Sections are added as
// they stand, so repeated CPUs count again; a malformed list is logged and
// gives the value chosen at construction.
#pragma once

#include <cstddef>
#include <string>

namespace libtrovi
{
class cgroup_list_counter
{
public:
	explicit cgroup_list_counter(int invalid_value) : m_invalid_value(invalid_value) {}

	int operator()(const std::string &list);

private:
	static constexpr size_t NONE = std::string::npos;

	// The count of the section that ends before end; throws a reason text
	// when it is malformed.
	int process_section(const std::string &list, size_t end) const;
	static int process_number(const std::string &text);

	int m_invalid_value;
	size_t m_section_start = NONE;
	size_t m_range_indicator = NONE;
};
} // namespace libtrovi
