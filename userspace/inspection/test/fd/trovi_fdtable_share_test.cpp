#include "fd/trovi_fdtable.h"
#include "inspector/trovi.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using share_names_t = std::map<int64_t, std::string>;

trovi_fdinfo_t file_named(const std::string &name)
{
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_FILE;
	fd.add_filename(name);
	return fd;
}

share_names_t names_in(const trovi_fdtable &table)
{
	share_names_t names;
	table.for_each([&names](int64_t fd, const trovi_fdinfo_t &record)
	               { names[fd] = record.tostring(); });
	return names;
}

const share_names_t AT_FORK_NAMES = {{3, "/a"}, {4, "/b"}, {5, "/c"}};

// Whether every record of a number open at the fork, as taken for a change,
// carries FLAGS_IS_CLONED (want true) or none does (want false).
bool all_cloned_are(trovi_fdtable &table, bool want)
{
	bool all = true;
	for(const auto &entry : AT_FORK_NAMES)
	{
		const trovi_fdinfo_t *record = table.find(entry.first);
		const bool cloned =
		    record != nullptr && (record->m_flags & trovi_fdinfo_t::FLAGS_IS_CLONED) != 0;
		all &= record == nullptr || cloned == want;
	}
	return all;
}

void fill_before_fork(trovi_fdtable &table)
{
	for(const auto &entry : AT_FORK_NAMES)
	{
		table.add(entry.first, file_named(entry.second));
	}
}

using share_operation_t = std::function<void(trovi_fdtable &)>;

void op_open6(trovi_fdtable &t)
{
	t.add(6, file_named("/new"));
}
void op_close3(trovi_fdtable &t)
{
	t.erase(3);
}
void op_rename4(trovi_fdtable &t)
{
	t.find(4)->add_filename("/renamed");
}
void op_walk(trovi_fdtable &t)
{
	for(auto &entry : t.writable_records())
	{
		entry.second.m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		entry.second.add_filename(entry.second.tostring() + "!");
	}
}
void op_clear(trovi_fdtable &t)
{
	t.clear();
}
void op_close_absent(trovi_fdtable &t)
{
	t.erase(9);
}
void op_find_absent(trovi_fdtable &t)
{
	EXPECT_EQ(t.find(9), nullptr);
}
void op_read_only(trovi_fdtable &t)
{
	EXPECT_EQ(t.size(), 3u);
	EXPECT_EQ(names_in(t), AT_FORK_NAMES);
}

struct share_case_t
{
	const char *what;
	bool on_child;
	share_operation_t operation;
	share_names_t changed; // what the changing side holds after the operation
	bool still_shared;
};
} // namespace

TEST(trovi_fdtable_share, each_side_of_a_fork_sees_only_its_own_changes)
{
	const share_names_t walked = {{3, "/a!"}, {4, "/b!"}, {5, "/c!"}};
	const share_case_t cases[] = {
	    {"child open", true, op_open6, {{3, "/a"}, {4, "/b"}, {5, "/c"}, {6, "/new"}}, false},
	    {"child close", true, op_close3, {{4, "/b"}, {5, "/c"}}, false},
	    {"child rename", true, op_rename4, {{3, "/a"}, {4, "/renamed"}, {5, "/c"}}, false},
	    {"child walk", true, op_walk, walked, false},
	    {"child clear", true, op_clear, {}, false},
	    {"child close of a number not open", true, op_close_absent, AT_FORK_NAMES, true},
	    {"child lookup of a number not open", true, op_find_absent, AT_FORK_NAMES, true},
	    {"child reads", true, op_read_only, AT_FORK_NAMES, true},
	    {"parent open", false, op_open6, {{3, "/a"}, {4, "/b"}, {5, "/c"}, {6, "/new"}}, false},
	    {"parent close", false, op_close3, {{4, "/b"}, {5, "/c"}}, false},
	    {"parent rename", false, op_rename4, {{3, "/a"}, {4, "/renamed"}, {5, "/c"}}, false},
	    {"parent walk", false, op_walk, walked, false},
	    {"parent clear", false, op_clear, {}, false},
	    {"parent close of a number not open", false, op_close_absent, AT_FORK_NAMES, true},
	    {"parent reads", false, op_read_only, AT_FORK_NAMES, true},
	};
	for(const share_case_t &c : cases)
	{
		trovi inspector;
		trovi_fdtable parent(&inspector);
		fill_before_fork(parent);
		trovi_fdtable child(&inspector);
		child.share_from(parent);
		ASSERT_TRUE(child.is_shared()) << c.what;
		ASSERT_TRUE(parent.is_shared()) << c.what;

		c.operation(c.on_child ? child : parent);

		trovi_fdtable &changed = c.on_child ? child : parent;
		trovi_fdtable &other = c.on_child ? parent : child;
		EXPECT_EQ(child.is_shared(), c.still_shared) << c.what;
		EXPECT_EQ(parent.is_shared(), c.still_shared) << c.what;
		EXPECT_EQ(names_in(changed), c.changed) << c.what;
		EXPECT_EQ(names_in(other), AT_FORK_NAMES) << c.what;
		EXPECT_EQ(changed.size(), c.changed.size()) << c.what;
		EXPECT_TRUE(all_cloned_are(parent, false)) << c.what;
		if(!c.still_shared)
		{
			EXPECT_TRUE(all_cloned_are(child, true)) << c.what;
		}
		// The other side changes afterwards without touching this one.
		other.add(7, file_named("/later"));
		EXPECT_EQ(names_in(changed), c.changed) << c.what;
		EXPECT_EQ(other.find(7)->tostring(), "/later") << c.what;
		EXPECT_FALSE(child.is_shared()) << c.what;
	}
}

TEST(trovi_fdtable_share, caches_stay_empty_while_shared_and_work_after_the_copy)
{
	trovi inspector;
	trovi_fdtable parent(&inspector);
	fill_before_fork(parent);
	ASSERT_NE(parent.find(3), nullptr);
	ASSERT_EQ(parent.m_last_accessed_fd, 3);
	trovi_fdtable child(&inspector);
	child.share_from(parent);
	EXPECT_EQ(parent.m_last_accessed_fd, -1);
	EXPECT_EQ(child.m_last_accessed_fd, -1);

	// The parent's lookup hands the child its records first.
	trovi_fdinfo_t *in_parent = parent.find(3);
	ASSERT_NE(in_parent, nullptr);
	EXPECT_FALSE(child.is_shared());
	EXPECT_EQ(parent.m_last_accessed_fd, 3);
	EXPECT_EQ(child.m_last_accessed_fd, -1);
	in_parent->add_filename("/parent");

	trovi_fdinfo_t *in_child = child.find(3);
	ASSERT_NE(in_child, nullptr);
	EXPECT_NE(in_child, in_parent);
	EXPECT_EQ(in_child->tostring(), "/a");
	EXPECT_EQ(child.m_last_accessed_fd, 3);
	EXPECT_EQ(child.find(3), in_child) << "from the cache";
	child.erase(3);
	EXPECT_EQ(child.m_last_accessed_fd, -1);
	EXPECT_EQ(child.find(3), nullptr);
	EXPECT_EQ(parent.find(3), in_parent);
}

TEST(trovi_fdtable_share, the_size_limit_applies_in_the_copy)
{
	trovi inspector;
	inspector.m_max_fdtable_size = 3;
	trovi_fdtable parent(&inspector);
	fill_before_fork(parent);
	trovi_fdtable child(&inspector);
	child.share_from(parent);
	EXPECT_EQ(child.add(6, file_named("/over")), nullptr);
	EXPECT_EQ(child.size(), 3u);
	ASSERT_NE(child.add(4, file_named("/replaced")), nullptr);
	EXPECT_EQ(child.find(4)->tostring(), "/replaced");
	EXPECT_EQ(names_in(parent), AT_FORK_NAMES);
	child.erase(3);
	EXPECT_NE(child.add(6, file_named("/fits")), nullptr);
	EXPECT_EQ(parent.add(6, file_named("/over")), nullptr);
}

TEST(trovi_fdtable_share, either_side_may_go_first)
{
	trovi inspector;
	for(const bool parent_first : {true, false})
	{
		auto parent = std::make_unique<trovi_fdtable>(&inspector);
		fill_before_fork(*parent);
		auto child = std::make_unique<trovi_fdtable>(&inspector);
		child->share_from(*parent);
		trovi_fdtable &survivor = parent_first ? *child : *parent;
		(parent_first ? parent : child).reset();
		EXPECT_FALSE(survivor.is_shared()) << parent_first;
		EXPECT_EQ(names_in(survivor), AT_FORK_NAMES) << parent_first;
		EXPECT_TRUE(all_cloned_are(survivor, parent_first)) << parent_first;
		survivor.add(6, file_named("/new"));
		survivor.erase(3);
		EXPECT_EQ(survivor.size(), 3u) << parent_first;
	}
}

TEST(trovi_fdtable_share, a_fork_of_a_pending_copy_reads_the_original)
{
	trovi inspector;
	auto parent = std::make_unique<trovi_fdtable>(&inspector);
	fill_before_fork(*parent);
	trovi_fdtable child(&inspector);
	child.share_from(*parent);
	trovi_fdtable grandchild(&inspector);
	grandchild.share_from(child);

	// The child's change leaves the grandchild on the original records.
	child.add(6, file_named("/child"));
	EXPECT_FALSE(child.is_shared());
	EXPECT_TRUE(grandchild.is_shared());
	EXPECT_EQ(names_in(grandchild), AT_FORK_NAMES);

	// A second pending copy of the same original.
	trovi_fdtable sibling(&inspector);
	sibling.share_from(grandchild);
	parent->erase(4);
	EXPECT_FALSE(grandchild.is_shared());
	EXPECT_FALSE(sibling.is_shared());
	EXPECT_EQ(names_in(grandchild), AT_FORK_NAMES);
	EXPECT_EQ(names_in(sibling), AT_FORK_NAMES);

	// Copies of a source that goes away get their records.
	trovi_fdtable late(&inspector);
	late.share_from(*parent);
	trovi_fdtable later(&inspector);
	later.share_from(late);
	parent.reset();
	const share_names_t without_4 = {{3, "/a"}, {5, "/c"}};
	EXPECT_EQ(names_in(late), without_4);
	EXPECT_EQ(names_in(later), without_4);
	EXPECT_FALSE(later.is_shared());
	EXPECT_EQ(names_in(child), (share_names_t{{3, "/a"}, {4, "/b"}, {5, "/c"}, {6, "/child"}}));
}

// A fork storm: the children of one parent change their tables or not and
// exit oldest first, newest first or from the middle out; every table left
// holds what it held after the changes, and the parent ends unshared.
TEST(trovi_fdtable_share, children_exit_in_any_order)
{
	constexpr int c_children = 12;
	const struct
	{
		const char *name;
		std::function<int(int)> exit_index; // the child exiting in turn i
	} orders[] = {
	    {"oldest first", [](int i) { return i; }},
	    {"newest first", [](int i) { return c_children - 1 - i; }},
	    {"middle out", [](int i)
	     { return i % 2 == 0 ? c_children / 2 + i / 2 : c_children / 2 - 1 - i / 2; }},
	};
	for(const auto &order : orders)
	{
		SCOPED_TRACE(order.name);
		trovi inspector;
		trovi_fdtable parent(&inspector);
		fill_before_fork(parent);
		std::vector<std::unique_ptr<trovi_fdtable>> children;
		std::vector<share_names_t> expected;
		for(int i = 0; i < c_children; ++i)
		{
			children.push_back(std::make_unique<trovi_fdtable>(&inspector));
			children.back()->share_from(parent);
			share_names_t names = AT_FORK_NAMES;
			// A third open a file, a third close one, a third only read.
			if(i % 3 == 0)
			{
				children.back()->add(6, file_named("/child" + std::to_string(i)));
				names[6] = "/child" + std::to_string(i);
			}
			else if(i % 3 == 1)
			{
				children.back()->erase(4);
				names.erase(4);
			}
			expected.push_back(names);
		}
		for(int i = 0; i < c_children; ++i)
		{
			const int leaving = order.exit_index(i);
			ASSERT_NE(children[leaving], nullptr) << leaving;
			children[leaving].reset();
			for(int other = 0; other < c_children; ++other)
			{
				if(children[other] != nullptr)
				{
					EXPECT_EQ(names_in(*children[other]), expected[other])
					    << "after " << leaving << ", child " << other;
				}
			}
			EXPECT_EQ(names_in(parent), AT_FORK_NAMES);
		}
		EXPECT_FALSE(parent.is_shared());
		EXPECT_TRUE(all_cloned_are(parent, false));
	}
}

// The parent that once held 4,000 numbers up to 32,000 and now 3: a child
// that changes its table gets room for 3 numbers, not for 32,000.
TEST(trovi_fdtable_share, a_copy_has_room_for_what_its_source_holds)
{
	trovi inspector;
	trovi_fdtable parent(&inspector);
	for(int64_t fd = 0; fd < 32000; fd += 8)
	{
		parent.add(fd, file_named("/many"));
	}
	for(int64_t fd = 24; fd < 32000; fd += 8)
	{
		parent.erase(fd);
	}
	trovi_fdtable child(&inspector);
	child.share_from(parent);
	child.add(1, file_named("/child"));
	EXPECT_EQ(child.size(), 4u);
	EXPECT_LE(child.records().bucket_count(), 24u);
	EXPECT_LE(parent.records().bucket_count(), 2 * 64u);
}

// A parent whose array still reaches past what its records allow (numbers
// left above the limit before a refit is due): a child that borrows its
// records holds every number, those past the array's reach too.
TEST(trovi_fdtable_share, a_borrowing_copy_holds_numbers_past_its_sources_reach)
{
	trovi inspector;
	trovi_fdtable parent(&inspector);
	for(int64_t fd = 0; fd < 600; ++fd)
	{
		parent.add(fd, file_named("/f" + std::to_string(fd)));
	}
	share_names_t kept;
	for(int64_t fd = 0; fd < 600; ++fd)
	{
		if(fd < 50 || (fd >= 550 && fd < 560))
		{
			kept[fd] = "/f" + std::to_string(fd);
		}
		else
		{
			parent.erase(fd);
		}
	}
	ASSERT_GT(parent.records().bucket_count(), 8 * kept.size());
	trovi_fdtable child(&inspector);
	child.share_from(parent);
	// The parent's change has the child borrow, then gives it a copy of 0.
	parent.find(0)->add_filename("/parent");
	EXPECT_EQ(names_in(child), kept);
	share_names_t parent_names = kept;
	parent_names[0] = "/parent";
	EXPECT_EQ(names_in(parent), parent_names);
	child.erase(555);
	kept.erase(555);
	EXPECT_EQ(names_in(child), kept);
}

namespace
{
// One step of a fork tree's life: tables[0] is the parent; a fork appends
// the new table; a rename takes fd for a change through find, as an event
// does; an open adds a record. An exited child is one no later step touches.
struct tree_step_t
{
	enum kind_t
	{
		fork,
		rename,
		open,
	} kind;
	size_t table;
	int64_t fd;
	const char *name;
};

struct tree_case_t
{
	const char *what;
	std::vector<tree_step_t> steps;
	std::vector<share_names_t> expected; // by table, after the last step
};

// Takes fd for a change twice, as consecutive events do, renaming it; the
// record stays where it is.
void rename_in(trovi_fdtable &table, int64_t fd, const std::string &name)
{
	trovi_fdinfo_t *record = table.find(fd);
	ASSERT_NE(record, nullptr) << fd;
	record->add_filename(name + "?");
	table.reset_cache();
	trovi_fdinfo_t *again = table.find(fd);
	EXPECT_EQ(again, record) << fd;
	again->add_filename(name);
}
} // namespace

// The parent goes on changing records its exited children (kept until the
// flush) still share: each child keeps the records of its fork and what it
// changed itself, whichever side changes first and however often.
TEST(trovi_fdtable_share, kept_children_hold_their_records_as_the_parent_goes_on)
{
	using s = tree_step_t;
	const tree_case_t cases[] = {
	    {"a child changes a record before its exit, the parent after",
	     {{s::fork, 0, 0, ""},
	      {s::rename, 1, 4, "/child"},
	      {s::rename, 0, 4, "/parent4"},
	      {s::rename, 0, 3, "/parent3"}},
	     {{{3, "/parent3"}, {4, "/parent4"}, {5, "/c"}},
	      {{3, "/a"}, {4, "/child"}, {5, "/c"}}}},
	    {"the parent changes a record again after its child holds a copy",
	     {{s::fork, 0, 0, ""},
	      {s::rename, 0, 3, "/once"},
	      {s::rename, 0, 3, "/twice"},
	      {s::rename, 0, 5, "/parent5"}},
	     {{{3, "/twice"}, {4, "/b"}, {5, "/parent5"}}, AT_FORK_NAMES}},
	    {"two exited children of one parent, forked either side of a change",
	     {{s::fork, 0, 0, ""},
	      {s::rename, 0, 3, "/between"},
	      {s::fork, 0, 0, ""},
	      {s::rename, 0, 3, "/after"},
	      {s::rename, 0, 4, "/after4"},
	      {s::open, 0, 6, "/new"}},
	     {{{3, "/after"}, {4, "/after4"}, {5, "/c"}, {6, "/new"}},
	      AT_FORK_NAMES,
	      {{3, "/between"}, {4, "/b"}, {5, "/c"}}}},
	    {"a grandchild of a child that changed a record",
	     {{s::fork, 0, 0, ""},
	      {s::rename, 1, 4, "/child"},
	      {s::fork, 1, 0, ""},
	      {s::rename, 1, 4, "/child again"},
	      {s::rename, 1, 3, "/child3"},
	      {s::rename, 0, 4, "/parent4"}},
	     {{{3, "/a"}, {4, "/parent4"}, {5, "/c"}},
	      {{3, "/child3"}, {4, "/child again"}, {5, "/c"}},
	      {{3, "/a"}, {4, "/child"}, {5, "/c"}}}},
	    {"a child changes the copy its parent handed it",
	     {{s::fork, 0, 0, ""},
	      {s::rename, 0, 3, "/parent"},
	      {s::rename, 1, 3, "/child"},
	      {s::rename, 0, 3, "/parent again"}},
	     {{{3, "/parent again"}, {4, "/b"}, {5, "/c"}}, {{3, "/child"}, {4, "/b"}, {5, "/c"}}}},
	};
	for(const tree_case_t &c : cases)
	{
		SCOPED_TRACE(c.what);
		trovi inspector;
		std::vector<std::unique_ptr<trovi_fdtable>> tables;
		tables.push_back(std::make_unique<trovi_fdtable>(&inspector));
		fill_before_fork(*tables[0]);
		for(const tree_step_t &step : c.steps)
		{
			trovi_fdtable &table = *tables.at(step.table);
			switch(step.kind)
			{
			case tree_step_t::fork:
				tables.push_back(std::make_unique<trovi_fdtable>(&inspector));
				tables.back()->share_from(table);
				break;
			case tree_step_t::rename:
				rename_in(table, step.fd, step.name);
				break;
			case tree_step_t::open:
				table.add(step.fd, file_named(step.name));
				break;
			}
		}
		ASSERT_EQ(tables.size(), c.expected.size());
		for(size_t i = 0; i < tables.size(); ++i)
		{
			EXPECT_EQ(names_in(*tables[i]), c.expected[i]) << "table " << i;
		}
		EXPECT_TRUE(all_cloned_are(*tables[0], false));
		for(size_t i = 1; i < tables.size(); ++i)
		{
			EXPECT_TRUE(all_cloned_are(*tables[i], true)) << "table " << i;
		}
	}
}
