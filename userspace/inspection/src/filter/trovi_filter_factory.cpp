#include "filter/trovi_filter_factory.h"

#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"
#include "utils/trovi_names.h"

trovi_filter_factory::trovi_filter_factory(trovi *inspector, filter_check_list &available_checks)
    : m_inspector(inspector), m_available_checks(available_checks)
{
}

gen_event_filter *trovi_filter_factory::new_filter()
{
	return new trovi_filter(m_inspector);
}

gen_event_filter_check *trovi_filter_factory::new_filtercheck(const char *fldname)
{
	return m_available_checks.new_filter_check_from_fldname(fldname, m_inspector, true);
}

std::list<gen_event_filter_factory::filter_fieldclass_info> trovi_filter_factory::get_fields()
{
	std::vector<const filter_check_info *> infos;
	m_available_checks.get_all_fields(infos);
	return check_infos_to_fieldclass_infos(infos);
}

std::list<gen_event_filter_factory::filter_fieldclass_info>
trovi_filter_factory::check_infos_to_fieldclass_infos(
    const std::vector<const filter_check_info *> &fc_plugins)
{
	std::list<filter_fieldclass_info> out;
	for(const filter_check_info *fci : fc_plugins)
	{
		if((fci->m_flags & filter_check_info::FL_HIDDEN) != 0)
		{
			continue;
		}
		filter_fieldclass_info cinfo;
		cinfo.name = fci->m_name;
		cinfo.desc = fci->m_desc;
		cinfo.shortdesc = fci->m_shortdesc;
		for(int32_t k = 0; k < fci->m_nfields; ++k)
		{
			const filtercheck_field_info *fld = &fci->m_fields[k];
			if((fld->m_flags & EPF_PRINT_ONLY) != 0)
			{
				continue;
			}
			filter_field_info info;
			info.name = fld->m_name;
			info.desc = fld->m_description;
			info.data_type = param_type_to_string(fld->m_type);
			if((fld->m_flags & EPF_FILTER_ONLY) != 0)
			{
				info.tags.insert("FILTER_ONLY");
			}
			if((fld->m_flags & EPF_TABLE_ONLY) != 0)
			{
				info.tags.insert("EPF_TABLE_ONLY");
			}
			if((fld->m_flags & EPF_ARG_REQUIRED) != 0)
			{
				info.tags.insert("ARG_REQUIRED");
			}
			else if((fld->m_flags & EPF_ARG_ALLOWED) != 0)
			{
				info.tags.insert("ARG_ALLOWED");
			}
			cinfo.fields.push_back(info);
		}
		out.push_back(cinfo);
	}
	return out;
}
