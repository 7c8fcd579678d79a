// Makes filters and field checks for captured events from a family list,
// and lists the fields of its families.
#pragma once

#include "filter/gen_event_filter_factory.h"

#include <list>
#include <vector>

class trovi;
class filter_check_list;
class filter_check_info;

class trovi_filter_factory : public gen_event_filter_factory
{
public:
	// inspector may be null; the list must outlive the factory.
	trovi_filter_factory(trovi *inspector, filter_check_list &available_checks);

	gen_event_filter *new_filter() override;
	// A new check of the first family that covers the whole name, or null.
	gen_event_filter_check *new_filtercheck(const char *fldname) override;
	std::list<filter_fieldclass_info> get_fields() override;

	// The listing of families and their fields, hidden ones left out.
	static std::list<filter_fieldclass_info>
	check_infos_to_fieldclass_infos(const std::vector<const filter_check_info *> &fc_plugins);

private:
	trovi *m_inspector;
	filter_check_list &m_available_checks;
};
