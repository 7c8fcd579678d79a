#include "filter/trovi_filter_check_list.h"

#include "filter/gen_event_filter_check.h"

trovi_filter_check_list::trovi_filter_check_list() = default;
trovi_filter_check_list::~trovi_filter_check_list() = default;

void trovi_filter_check_list::add_filter_check(std::unique_ptr<gen_event_filter_check> check)
{
	m_checks.push_back(std::move(check));
}
