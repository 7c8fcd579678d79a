#include "filter/trovi_filter_check_list.h"

#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_container.h"
#include "filter/trovi_filter_check_event.h"
#include "filter/trovi_filter_check_evtin.h"
#include "filter/trovi_filter_check_fd.h"
#include "filter/trovi_filter_check_fdlist.h"
#include "filter/trovi_filter_check_gen_event.h"
#include "filter/trovi_filter_check_group.h"
#include "filter/trovi_filter_check_k8s.h"
#include "filter/trovi_filter_check_mesos.h"
#include "filter/trovi_filter_check_syslog.h"
#include "filter/trovi_filter_check_thread.h"
#include "filter/trovi_filter_check_tracer.h"
#include "filter/trovi_filter_check_user.h"
#include "filter/trovi_filter_check_utils.h"
#include "inspector/trovi_library_objects.h"

filter_check_list::~filter_check_list()
{
	for(trovi_filter_check *check : m_check_list)
	{
		delete check;
	}
}

void filter_check_list::add_filter_check(trovi_filter_check *check)
{
	const filter_check_info *info = check->get_fields();
	for(const trovi_filter_check *listed : m_check_list)
	{
		const filter_check_info *other = listed->get_fields();
		if(other->m_name == info->m_name && other->m_shortdesc == info->m_shortdesc)
		{
			delete check;
			return;
		}
	}
	m_check_list.push_back(check);
}

trovi_filter_check *filter_check_list::new_filter_check_from_fldname(const std::string &name,
                                                                     trovi *inspector, bool exact)
{
	for(trovi_filter_check *prototype : m_check_list)
	{
		prototype->set_inspector(inspector);
		const int32_t consumed = prototype->parse_field_name(name.c_str(), false, true);
		if(consumed == -1)
		{
			continue;
		}
		if(exact && static_cast<size_t>(consumed) != name.size())
		{
			return nullptr;
		}
		trovi_filter_check *check = prototype->allocate_new();
		check->set_inspector(inspector);
		return check;
	}
	return nullptr;
}

trovi_filter_check *filter_check_list::new_filter_check_from_another(trovi_filter_check *other)
{
	trovi_filter_check *check = other->allocate_new();
	check->copy_field_from(*other);
	return check;
}

void filter_check_list::get_all_fields(std::vector<const filter_check_info *> &list) const
{
	for(const trovi_filter_check *check : m_check_list)
	{
		list.push_back(check->get_fields());
	}
}

// Built-in families join here, in the order they are to be asked, as they
// are written: the generic "evt" family must come before the system-call one.
trovi_filter_check_list::trovi_filter_check_list()
{
	add_filter_check(new trovi_filter_check_gen_event());
	add_filter_check(new trovi_filter_check_event());
	add_filter_check(new trovi_filter_check_thread());
	add_filter_check(new trovi_filter_check_user());
	add_filter_check(new trovi_filter_check_group());
	add_filter_check(new trovi_filter_check_container());
	add_filter_check(new trovi_filter_check_fd());
	add_filter_check(new trovi_filter_check_syslog());
	add_filter_check(new trovi_filter_check_utils());
	add_filter_check(new trovi_filter_check_fdlist());
	add_filter_check(new trovi_filter_check_k8s());
	add_filter_check(new trovi_filter_check_mesos());
	add_filter_check(new trovi_filter_check_tracer());
	add_filter_check(new trovi_filter_check_evtin());
}

trovi_filter_check_list::~trovi_filter_check_list() = default;

void trovi_utils::get_filtercheck_fields_info(std::vector<const filter_check_info *> &list)
{
	g_filterlist.get_all_fields(list);
}
