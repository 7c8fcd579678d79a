#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

TEST(builtin_families, families_join_the_list_in_their_order_with_their_fields)
{
	trovi_filter_check_list list;
	std::vector<const filter_check_info *> infos;
	list.get_all_fields(infos);
	std::vector<std::string> names;
	for(const filter_check_info *info : infos)
	{
		names.push_back(info->m_name);
	}
	EXPECT_EQ(names, (std::vector<std::string>{"evt", "evt", "process", "user", "group",
	                                           "container", "fd", "syslog", "util", "fdlist",
	                                           "k8s", "mesos", "span", "evtin"}));
	const struct
	{
		const char *family;
		int32_t fields;
		uint32_t flags;
	} counts[] = {{"user", 6, filter_check_info::FL_WORKS_ON_THREAD_TABLE},
	              {"group", 2, filter_check_info::FL_WORKS_ON_THREAD_TABLE},
	              {"container", 19, filter_check_info::FL_WORKS_ON_THREAD_TABLE},
	              {"fd", 41, filter_check_info::FL_WORKS_ON_THREAD_TABLE},
	              {"fdlist", 6, filter_check_info::FL_WORKS_ON_THREAD_TABLE},
	              {"k8s", 24, filter_check_info::FL_WORKS_ON_THREAD_TABLE},
	              {"mesos", 12, filter_check_info::FL_WORKS_ON_THREAD_TABLE},
	              {"span", 20, 0},
	              {"evtin", 28, 0}};
	for(const auto &c : counts)
	{
		bool found = false;
		for(const filter_check_info *info : infos)
		{
			if(info->m_name == c.family)
			{
				found = true;
				EXPECT_EQ(info->m_nfields, c.fields) << c.family;
				EXPECT_EQ(info->m_flags, c.flags) << c.family;
			}
		}
		EXPECT_TRUE(found) << c.family;
	}
}

TEST(builtin_families, each_field_name_reaches_its_family)
{
	trovi_filter_check_list list;
	const struct
	{
		const char *field;
		const char *family;
	} rows[] = {
	    {"proc.name", "process"},
	    {"user.loginname", "user"},
	    {"group.name", "group"},
	    {"container.mount[0]", "container"},
	    {"container.image.tag", "container"},
	    {"fd.rip.name", "fd"},
	    {"fdlist.cports", "fdlist"},
	    {"k8s.pod.label.app", "k8s"},
	    {"k8s.deployment.labels", "k8s"},
	    {"mesos.task.labels", "mesos"},
	    {"marathon.group.id", "mesos"},
	    {"span.tag[-1]", "span"},
	    {"span.args", "span"},
	    {"span.enterarg.user", "span"},
	    {"evtin.span.tags", "evtin"},
	    {"evtin.span.s.arg[0]", "evtin"},
	    {"evtin.span.m.id", "evtin"},
	};
	for(const auto &r : rows)
	{
		std::unique_ptr<trovi_filter_check> check(
		    list.new_filter_check_from_fldname(r.field, nullptr, true));
		ASSERT_NE(check, nullptr) << r.field;
		EXPECT_EQ(check->get_fields()->m_name, r.family) << r.field;
	}
	// A name one of them almost knows is no field.
	for(const char *name : {"fd.nosuch", "user.nosuch", "k8s.pod", "fdlist"})
	{
		EXPECT_EQ(std::unique_ptr<trovi_filter_check>(
		              list.new_filter_check_from_fldname(name, nullptr, true)),
		          nullptr)
		    << name;
	}
}
