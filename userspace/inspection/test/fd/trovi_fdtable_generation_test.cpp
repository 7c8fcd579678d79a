#include "fd/trovi_fdtable.h"
#include "inspector/trovi.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
struct generation_case
{
	const char *what;
	std::function<void(trovi_fdtable &)> operation;
	// Whether a reader that kept the generation must see it move.
	bool moves;
};
} // namespace

// A reader skips a walk while the generation stays, so every way a record
// can come, go or change moves it, whatever path the descriptor took (an
// event's lookup, the /proc scan's and dup's add, a fork's share), and the
// reads leave it.
TEST(trovi_fdtable_generation, every_change_moves_it_and_reads_leave_it)
{
	const generation_case cases[] = {
	    {"add of a new number", [](trovi_fdtable &t) { t.add(9, trovi_fdinfo_t()); }, true},
	    {"add over an open number", [](trovi_fdtable &t) { t.add(3, trovi_fdinfo_t()); }, true},
	    {"a new record filled where it is stored", [](trovi_fdtable &t) { t.add(9); }, true},
	    {"erase", [](trovi_fdtable &t) { t.erase(3); }, true},
	    {"clear", [](trovi_fdtable &t) { t.clear(); }, true},
	    {"lookup",
	     [](trovi_fdtable &t) { t.find(4)->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT; },
	     true},
	    {"lookup through the cache",
	     [](trovi_fdtable &t)
	     {
		     t.find(4);
		     const uint64_t between = t.generation();
		     t.find(4)->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		     EXPECT_NE(between, t.generation());
	     },
	     true},
	    {"record taken for a change",
	     [](trovi_fdtable &t) { t.writable(3)->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT; },
	     true},
	    {"records taken for a change", [](trovi_fdtable &t) { t.writable_records().erase(3); },
	     true},
	    {"walk of a leaving table",
	     [](trovi_fdtable &t) { t.for_each_leaving([](int64_t, trovi_fdinfo_t &) {}); }, true},
	    {"fork's share",
	     [](trovi_fdtable &t)
	     {
		     trovi_fdtable parent(t.m_inspector);
		     parent.add(5, trovi_fdinfo_t());
		     t.share_from(parent);
	     },
	     true},
	    {"reads",
	     [](trovi_fdtable &t)
	     {
		     EXPECT_EQ(t.size(), 2u);
		     EXPECT_EQ(t.records().count(3), 1u);
		     t.for_each([](int64_t, const trovi_fdinfo_t &) {});
		     EXPECT_FALSE(t.is_shared());
	     },
	     false},
	};
	for(const generation_case &c : cases)
	{
		trovi inspector;
		trovi_fdtable table(&inspector);
		table.add(3, trovi_fdinfo_t());
		table.add(4, trovi_fdinfo_t());
		const uint64_t kept = table.generation();
		c.operation(table);
		EXPECT_EQ(c.moves, table.generation() != kept) << c.what;
	}
}

TEST(trovi_fdtable_generation, a_fork_moves_the_side_that_changes)
{
	trovi inspector;
	trovi_fdtable parent(&inspector);
	parent.add(3, trovi_fdinfo_t());
	trovi_fdtable child(&inspector);
	child.share_from(parent);
	const uint64_t child_kept = child.generation();
	child.find(3)->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
	EXPECT_NE(child_kept, child.generation());

	const uint64_t parent_kept = parent.generation();
	parent.erase(3);
	EXPECT_NE(parent_kept, parent.generation());
	EXPECT_NE(0u, child.find(3)->m_flags & trovi_fdinfo_t::FLAGS_ROLE_CLIENT);
}

// A generation kept from one table (a thread's, before its record changed
// tables) must not match another's.
TEST(trovi_fdtable_generation, no_two_tables_share_one_and_none_is_zero)
{
	trovi inspector;
	trovi_fdtable first(&inspector);
	trovi_fdtable second(&inspector);
	EXPECT_NE(first.generation(), second.generation());
	EXPECT_NE(0u, first.generation());
	EXPECT_NE(0u, second.generation());
	first.add(3, trovi_fdinfo_t());
	EXPECT_NE(first.generation(), second.generation());
}
