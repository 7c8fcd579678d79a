#include "../event/event_records.h"
#include "filter/gen_event_filter_expression.h"
#include "filter/trovi_filter_check_list.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "toy_families.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr uint16_t CHDIR_EXIT = 95;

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
	EXPECT_TRUE(passes(inspector, 1));
	// A toy field no built-in family names yet.
	inspector.set_filter("evt.tabled = 5");
	values.set_scalar(11, "evt.tabled", uint32_t(5));
	values.set_scalar(12, "evt.tabled", uint32_t(6));
	EXPECT_TRUE(passes(inspector, 11));
	EXPECT_FALSE(passes(inspector, 12));
	// A text that does not compile leaves the filter in force.
	EXPECT_THROW(inspector.set_filter("no.such.field = 1"), trovi_exception);
	EXPECT_FALSE(passes(inspector, 12));
	EXPECT_EQ(inspector.m_filter_text, "evt.tabled = 5");
	// The checks were made for this inspector.
	EXPECT_EQ(static_cast<trovi_filter_check *>(inspector.m_filter->m_filter->m_checks[0])
	              ->m_inspector,
	          &inspector);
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
