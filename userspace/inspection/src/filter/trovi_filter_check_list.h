// The process-wide registry of filter-check classes (g_filterlist): one
// prototype check per field family, owned by the list, in registration order.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class gen_event_filter_check;

class trovi_filter_check_list
{
public:
	trovi_filter_check_list();
	~trovi_filter_check_list();
	trovi_filter_check_list(const trovi_filter_check_list &) = delete;
	trovi_filter_check_list &operator=(const trovi_filter_check_list &) = delete;

	void add_filter_check(std::unique_ptr<gen_event_filter_check> check);
	size_t size() const { return m_checks.size(); }

private:
	std::vector<std::unique_ptr<gen_event_filter_check>> m_checks;
};
