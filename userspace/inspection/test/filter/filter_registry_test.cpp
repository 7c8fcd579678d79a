/*
 * Looks up filter checks by field name in a list of toy families and checks which family answers,
 * how new families are added and what the field listings show. The list passes a name to its
 * families in order and creates a check from the one that accepts it. The fixture refills the list
 * for each test, so what one test adds does not reach another.
 */
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_factory.h"
#include "toy_families.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
class filter_registry : public ::testing::Test
{
protected:
	filter_registry() { toy::fill(m_list, &m_values); }

	std::string family_of(const std::string &name, bool exact)
	{
		std::unique_ptr<trovi_filter_check> check(
		    m_list.new_filter_check_from_fldname(name, m_inspector, exact));
		if(check == nullptr)
		{
			return "<none>";
		}
		EXPECT_EQ(check->m_inspector, m_inspector);
		return check->get_fields()->m_name;
	}

	toy_values m_values;
	filter_check_list m_list;
	// A made-up, non-null address that is only passed on and compared; nothing may read through
	// it.
	trovi *m_inspector = reinterpret_cast<trovi *>(0x1000);
};
} // namespace

TEST_F(filter_registry, families_are_asked_in_order)
{
	// The exact flag decides about text behind a known field: "fd.name.x" is refused when exact,
	// but otherwise accepted for its leading "fd.name". A bracketed argument counts as such extra
	// text.
	const struct
	{
		const char *name;
		bool exact;
		const char *family;
	} rows[] = {
	    {"evt.type", true, "evt"},         {"evt.num", true, "toy"},
	    {"thread.tid", true, "thread"},    {"util.cnt", true, "util"},
	    {"no.such.field", true, "<none>"}, {"fd.name.x", true, "<none>"},
	    {"fd.name.x", false, "toy"},       {"proc.aname[3]", true, "<none>"},
	    {"proc.aname[3]", false, "toy"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(family_of(r.name, r.exact), r.family) << r.name << " exact " << r.exact;
	}
}

TEST_F(filter_registry, a_family_is_listed_once_by_name_and_short_description)
{
	const size_t before = m_list.size();
	// Same name and same short description as a family already listed, so the size stays as it
	// was.
	m_list.add_filter_check(toy::event_fields(&m_values));
	EXPECT_EQ(m_list.size(), before);
	// Only the short description differs, and that is enough for a second "evt" entry, which goes
	// to the end of the list.
	m_list.add_filter_check(
	    new toy_check("evt", 0, toy::s_event_fields, 1, &m_values, "All event types"));
	EXPECT_EQ(m_list.size(), before + 1);
	std::vector<const filter_check_info *> infos;
	m_list.get_all_fields(infos);
	ASSERT_EQ(infos.size(), before + 1);
	EXPECT_EQ(infos.front()->m_shortdesc, "Syscall events only");
	EXPECT_EQ(infos.back()->m_shortdesc, "All event types");
}

TEST_F(filter_registry, a_check_from_another_takes_field_and_operators_only)
{
	// The lookup chooses the family; parse_field_name() then selects the field, and has to come
	// before a value is added because the field's type decides how "80" is read.
	std::unique_ptr<trovi_filter_check> model(
	    m_list.new_filter_check_from_fldname("fd.port", m_inspector, true));
	model->parse_field_name("fd.port", true, true);
	model->m_cmpop = CO_IN;
	model->m_boolop = BO_ORNOT;
	model->add_filter_value("80", 2, 0);
	std::unique_ptr<trovi_filter_check> copy(m_list.new_filter_check_from_another(model.get()));
	EXPECT_STREQ(copy->get_field_info()->m_name, "fd.port");
	EXPECT_EQ(copy->m_cmpop, CO_IN);
	EXPECT_EQ(copy->m_boolop, BO_ORNOT);
	EXPECT_EQ(copy->m_inspector, m_inspector);
	// The value given to the model is not carried over, so whoever makes such a copy adds its own.
	EXPECT_EQ(static_cast<toy_check *>(copy.get())->stored_value_count(), 0u);
}

TEST_F(filter_registry, listings_leave_hidden_families_and_fields_out)
{
	trovi_filter_factory factory(nullptr, m_list);
	const auto classes = factory.get_fields();
	std::vector<std::string> names;
	for(const auto &c : classes)
	{
		names.push_back(c.name);
	}
	// "util" is absent although a lookup by name finds it: hidden families can be used but are not
	// listed.
	EXPECT_EQ(names, (std::vector<std::string>{"evt", "toy", "thread"}));
	const auto &toy_class = *std::next(classes.begin());
	EXPECT_EQ(toy_class.desc, "toy family toy");
	// The map points into classes, which must therefore stay alive and unchanged while it is used.
	std::map<std::string, const gen_event_filter_factory::filter_field_info *> by_name;
	for(const auto &f : toy_class.fields)
	{
		by_name[f.name] = &f;
	}
	EXPECT_EQ(by_name.count("evt.hidden"), 0u);
	ASSERT_EQ(by_name.count("proc.aname"), 1u);
	EXPECT_EQ(by_name["proc.aname"]->tags, (std::set<std::string>{"FILTER_ONLY"}));
	EXPECT_EQ(by_name["evt.tabled"]->tags,
	          (std::set<std::string>{"EPF_TABLE_ONLY", "ARG_ALLOWED"}));
	EXPECT_EQ(by_name["fd.port"]->data_type, "PORT");
	EXPECT_EQ(by_name["fd.port"]->desc, "a port");
	EXPECT_TRUE(by_name["proc.name"]->tags.empty());

	// With both argument flags set only ARG_REQUIRED is listed, since a required argument is
	// necessarily an allowed one.
	filter_check_info required;
	const filtercheck_field_info row = {
	    ZEK_PT_UINT32, EPF_ARG_REQUIRED | EPF_ARG_ALLOWED, ZEK_PF_DEC, "x.y", "", ""};
	required.m_name = "x";
	required.m_fields = &row;
	required.m_nfields = 1;
	const auto listed = trovi_filter_factory::check_infos_to_fieldclass_infos({&required});
	EXPECT_EQ(listed.front().fields.front().tags, (std::set<std::string>{"ARG_REQUIRED"}));
}
