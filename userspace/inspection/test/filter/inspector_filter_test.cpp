#include "../event/event_records.h"
#include "event_types.h"
#include "filter/gen_event_filter_expression.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "toy_families.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The library's list gains the toy families once for this program.
toy_values &library_values()
{
	static toy_values *s_values = []
	{
		auto *values = new toy_values();
		g_filterlist.add_filter_check(toy::fields(values));
		g_filterlist.add_filter_check(toy::event_fields(values));
		return values;
	}();
	return *s_values;
}

bool passes(trovi &inspector, uint64_t num)
{
	std::vector<uint8_t> record = bare_record(CHDIR_EXIT);
	trovi_evt evt;
	evt.bind(as_header(record), 0, num);
	return inspector.run_filters_on_evt(&evt);
}
} // namespace

TEST(inspector_filter, the_filter_compiles_over_the_library_families)
{
	toy_values &values = library_values();
	trovi inspector;
	// Without a filter there is no verdict to pass.
	EXPECT_FALSE(passes(inspector, 1));
	// A toy field no built-in family names yet.
	inspector.set_filter("evt.tabled = 5");
	values.set_scalar(11, "evt.tabled", uint32_t(5));
	values.set_scalar(12, "evt.tabled", uint32_t(6));
	EXPECT_TRUE(passes(inspector, 11));
	EXPECT_FALSE(passes(inspector, 12));
	// A second filter is refused, even one that would not compile, and the
	// first stays in force.
	EXPECT_THROW(inspector.set_filter("no.such.field = 1"), trovi_exception);
	EXPECT_FALSE(passes(inspector, 12));
	EXPECT_EQ(inspector.m_filter_text, "evt.tabled = 5");
	// The checks were made for this inspector.
	EXPECT_EQ(static_cast<trovi_filter_check *>(inspector.m_filter->m_filter->m_checks[0])
	              ->m_inspector,
	          &inspector);
}

TEST(inspector_filter, the_filter_is_set_once)
{
	toy_values &values = library_values();
	values.set_scalar(21, "evt.tabled", uint32_t(5));
	values.set_scalar(22, "evt.tabled", uint32_t(6));
	const std::string c_once = "filter can only be set once";
	const struct
	{
		const char *what;
		bool first_compiled;
		bool second_compiled;
		const char *second_text;
	} cases[] = {
	    {"text, then text", false, false, "evt.tabled = 6"},
	    {"text, then a text that does not compile", false, false, "no.such.field = 1"},
	    {"text, then compiled", false, true, "evt.tabled = 6"},
	    {"compiled, then text", true, false, "evt.tabled = 6"},
	    {"compiled, then compiled", true, true, "evt.tabled = 6"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		trovi inspector;
		if(c.first_compiled)
		{
			inspector.set_filter(
			    trovi_filter_compiler(&inspector, "evt.tabled = 5").compile());
			EXPECT_EQ(inspector.get_filter(), "");
		}
		else
		{
			inspector.set_filter("evt.tabled = 5");
			EXPECT_EQ(inspector.get_filter(), "evt.tabled = 5");
		}
		const std::string first_text = inspector.get_filter();
		std::string thrown;
		std::unique_ptr<trovi_filter> second;
		try
		{
			if(c.second_compiled)
			{
				second.reset(
				    trovi_filter_compiler(&inspector, c.second_text).compile());
				inspector.set_filter(second.get());
				second.release(); // taken: the inspector owns it now
			}
			else
			{
				inspector.set_filter(c.second_text);
			}
		}
		catch(const trovi_exception &e)
		{
			thrown = e.what();
		}
		// Refused, the compiled filter is still ours: the unique_ptr frees it.
		EXPECT_EQ(thrown, c_once);
		EXPECT_TRUE(passes(inspector, 21));
		EXPECT_FALSE(passes(inspector, 22));
		EXPECT_EQ(inspector.get_filter(), first_text);
	}
}

TEST(inspector_filter, a_text_that_does_not_compile_installs_nothing)
{
	library_values();
	trovi inspector;
	std::string thrown;
	try
	{
		inspector.set_filter("no.such.field = 1");
	}
	catch(const trovi_exception &e)
	{
		thrown = e.what();
	}
	EXPECT_NE(thrown, "");
	EXPECT_NE(thrown, "filter can only be set once");
	EXPECT_EQ(inspector.m_filter, nullptr);
	EXPECT_EQ(inspector.get_filter(), "");
	// Without a filter there is no verdict to pass (the parser then asks none).
	EXPECT_FALSE(passes(inspector, 1));
	// Nothing was installed, so a good text is taken now.
	inspector.set_filter("evt.tabled = 5");
	EXPECT_EQ(inspector.get_filter(), "evt.tabled = 5");
}

TEST(inspector_filter, field_listings_come_from_the_library_list)
{
	library_values();
	trovi inspector;
	std::vector<const filter_check_info *> from_inspector;
	inspector.get_filtercheck_fields_info(from_inspector);
	std::vector<const filter_check_info *> from_utils;
	trovi_utils::get_filtercheck_fields_info(from_utils);
	EXPECT_EQ(from_inspector, from_utils);
	ASSERT_EQ(from_inspector.size(), g_filterlist.size());
	// The built-in families lead, in the order they are asked; the toy "evt"
	// family with the built-in system-call family's descriptions is refused.
	ASSERT_GE(from_inspector.size(), 3u);
	EXPECT_EQ(from_inspector[0]->m_shortdesc, "All event types");
	EXPECT_EQ(from_inspector[1]->m_shortdesc, "Syscall events only");
	EXPECT_EQ(from_inspector.back()->m_name, "toy");
}
