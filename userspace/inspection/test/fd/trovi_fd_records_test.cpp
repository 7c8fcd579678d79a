#include "fd/trovi_fd_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
trovi_fdinfo_t named(int64_t fd)
{
	trovi_fdinfo_t record;
	record.add_filename("fd " + std::to_string(fd));
	return record;
}

void add_all(trovi_fd_records &records, const std::vector<int64_t> &numbers)
{
	for(int64_t fd : numbers)
	{
		ASSERT_TRUE(records.emplace(fd, named(fd)).second) << fd;
	}
}

// Every number is found by each lookup and seen once by each walk; the
// absent ones by none.
void expect_holds(const trovi_fd_records &records, const std::vector<int64_t> &numbers,
                  const std::vector<int64_t> &absent)
{
	EXPECT_EQ(records.size(), numbers.size());
	EXPECT_EQ(records.empty(), numbers.empty());
	for(int64_t fd : numbers)
	{
		ASSERT_EQ(records.count(fd), 1u) << fd;
		EXPECT_EQ(records.at(fd).tostring(), "fd " + std::to_string(fd));
		ASSERT_NE(records.lookup(fd), nullptr) << fd;
		EXPECT_EQ(records.lookup(fd), &records.at(fd));
		auto it = records.find(fd);
		ASSERT_NE(it, records.end()) << fd;
		EXPECT_EQ(it->first, fd);
		EXPECT_EQ(&it->second, &records.at(fd));
	}
	for(int64_t fd : absent)
	{
		EXPECT_EQ(records.count(fd), 0u) << fd;
		EXPECT_EQ(records.lookup(fd), nullptr) << fd;
		EXPECT_EQ(records.find(fd), records.end()) << fd;
		EXPECT_THROW(records.at(fd), std::out_of_range) << fd;
	}
	std::map<int64_t, int> seen;
	for(const auto &entry : records)
	{
		++seen[entry.first];
		EXPECT_EQ(entry.second.tostring(), "fd " + std::to_string(entry.first));
	}
	std::map<int64_t, int> expected;
	for(int64_t fd : numbers)
	{
		expected[fd] = 1;
	}
	EXPECT_EQ(seen, expected);
}

struct numbers_case
{
	const char *name;
	std::vector<int64_t> numbers;
	std::vector<int64_t> absent;
};

const int64_t c_huge = int64_t(1) << 40;

const std::vector<numbers_case> c_number_cases = {
    {"none", {}, {0, 1, -1, INT64_MAX}},
    {"dense from zero", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {12, 63, -1, INT64_MAX}},
    {"dense, highest first", {19, 18, 17, 3, 2, 1, 0}, {4, 16, 20, -1}},
    {"sparse", {0, 1, 2, 100, 1000, 70000}, {3, 99, 101, 69999}},
    {"the overtaken close", {3, INT64_MAX, 4}, {5, INT64_MAX - 1, INT64_MIN}},
    {"huge only", {c_huge}, {0, c_huge - 1, c_huge + 1}},
    {"huge among small", {0, c_huge, 1, c_huge + 7, 2, INT64_MAX}, {3, c_huge + 1}},
};
} // namespace

TEST(trovi_fd_records, holds_every_number_and_lets_each_go)
{
	for(const numbers_case &c : c_number_cases)
	{
		SCOPED_TRACE(c.name);
		trovi_fd_records records;
		add_all(records, c.numbers);
		expect_holds(records, c.numbers, c.absent);

		std::vector<int64_t> left = c.numbers;
		for(int64_t fd : c.absent)
		{
			EXPECT_EQ(records.erase(fd), 0u) << fd;
		}
		expect_holds(records, left, c.absent);
		while(!left.empty())
		{
			const int64_t fd = left.front();
			left.erase(left.begin());
			EXPECT_EQ(records.erase(fd), 1u) << fd;
			EXPECT_EQ(records.erase(fd), 0u) << fd;
			expect_holds(records, left, {fd});
		}
	}
}

TEST(trovi_fd_records, an_existing_number_keeps_its_record)
{
	for(int64_t fd : {int64_t(0), int64_t(5), c_huge, INT64_MAX})
	{
		SCOPED_TRACE(fd);
		trovi_fd_records records;
		trovi_fdinfo_t *first = &records.emplace(fd, named(fd)).first->second;

		auto again = records.emplace(fd, named(-5));
		EXPECT_FALSE(again.second);
		EXPECT_EQ(&again.first->second, first);
		EXPECT_EQ(first->tostring(), "fd " + std::to_string(fd));

		EXPECT_EQ(&records[fd], first);
		records[fd] = named(-6);
		EXPECT_EQ(records.lookup(fd), first);
		EXPECT_EQ(first->tostring(), "fd -6");
		EXPECT_EQ(records.size(), 1u);

		// A new number through [] gets a fresh record.
		trovi_fdinfo_t &fresh = records[fd - 2];
		EXPECT_TRUE(fresh.tostring().empty());
		EXPECT_EQ(fresh.m_type, MORV_FD_UNSET);
		EXPECT_EQ(records.size(), 2u);
		EXPECT_EQ(records.lookup(fd), first);
	}
}

TEST(trovi_fd_records, records_keep_their_address_while_others_come_and_go)
{
	trovi_fd_records records;
	// 100 is past the array of an empty table, 1000 past that of a few
	// records: both move into the array as it grows.
	const std::set<int64_t> kept = {100, INT64_MAX, 1000, 0, c_huge};
	std::map<int64_t, const trovi_fdinfo_t *> addresses;
	for(int64_t fd : kept)
	{
		addresses[fd] = &records.emplace(fd, named(fd)).first->second;
	}
	std::set<int64_t> held = kept;
	for(int64_t fd = 1; fd < 5000; ++fd)
	{
		if(held.insert(fd).second)
		{
			records[fd] = named(fd);
		}
		if(fd % 7 == 0 && kept.count(fd - 1) == 0)
		{
			EXPECT_EQ(records.erase(fd - 1), 1u);
			held.erase(fd - 1);
		}
	}
	for(int64_t fd = 1; fd < 5000; fd += 3)
	{
		if(kept.count(fd) == 0 && records.erase(fd) == 1)
		{
			records[fd] = named(fd);
		}
	}
	for(const auto &entry : addresses)
	{
		EXPECT_EQ(records.lookup(entry.first), entry.second) << entry.first;
		EXPECT_EQ(entry.second->tostring(), "fd " + std::to_string(entry.first));
	}
	expect_holds(records, std::vector<int64_t>(held.begin(), held.end()), {6, 5000, -1});
}

TEST(trovi_fd_records, the_array_grows_only_for_numbers_near_the_record_count)
{
	struct growth_case
	{
		const char *name;
		int64_t records_before; // numbers 0.. held before
		int64_t fd;
		bool in_array;
	};
	const std::vector<growth_case> cases = {
	    {"huge in an empty table", 0, c_huge, false},
	    {"the overtaken close", 0, INT64_MAX, false},
	    {"below the least bound", 0, 63, true},
	    {"at the least bound", 0, 64, false},
	    {"far past a few records", 10, 4096, false},
	    {"near many records", 1000, 4000, true},
	    {"far past many records", 1000, 8008, false},
	    {"huge among many records", 1000, c_huge, false},
	};
	for(const growth_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		trovi_fd_records records;
		std::vector<int64_t> numbers;
		for(int64_t fd = 0; fd < c.records_before; ++fd)
		{
			numbers.push_back(fd);
		}
		add_all(records, numbers);
		const size_t slots_before = records.bucket_count();
		add_all(records, {c.fd});
		numbers.push_back(c.fd);
		if(c.in_array)
		{
			EXPECT_GT(records.bucket_count(), static_cast<size_t>(c.fd));
			EXPECT_LE(records.bucket_count(), std::max<size_t>(64, 8 * numbers.size()));
		}
		else
		{
			EXPECT_EQ(records.bucket_count(), slots_before);
		}
		expect_holds(records, numbers, {c.records_before, c.fd - 1});
	}
}

TEST(trovi_fd_records, clear_gives_the_memory_back)
{
	trovi_fd_records records;
	std::vector<int64_t> numbers;
	for(int64_t fd = 0; fd < 300; ++fd)
	{
		numbers.push_back(fd);
	}
	numbers.push_back(INT64_MAX);
	add_all(records, numbers);
	ASSERT_GE(records.bucket_count(), 300u);

	records.clear();
	EXPECT_EQ(records.bucket_count(), 0u);
	expect_holds(records, {}, {0, 299, INT64_MAX});

	add_all(records, {2, INT64_MAX});
	expect_holds(records, {2, INT64_MAX}, {0, 299});
}

TEST(trovi_fd_records, a_copy_holds_its_own_records)
{
	trovi_fd_records original;
	const std::vector<int64_t> numbers = {0, 1, 7, 500, INT64_MAX};
	add_all(original, numbers);

	trovi_fd_records copy;
	add_all(copy, {3});
	copy = original;
	expect_holds(copy, numbers, {3});
	for(int64_t fd : numbers)
	{
		EXPECT_NE(copy.lookup(fd), original.lookup(fd)) << fd;
	}

	copy[0].add_filename("changed");
	copy.erase(7);
	copy.erase(INT64_MAX);
	expect_holds(original, numbers, {3});
}

// A table that once held 4,000 numbers up to 32,000 and now 3 keeps no
// room for 32,000 numbers, whatever the order they left in, and a copy of
// it has room for what it holds; the records stay where they were.
TEST(trovi_fd_records, room_follows_what_the_records_hold)
{
	const std::vector<int64_t> kept = {0, 8, 16};
	for(const bool ascending : {true, false})
	{
		SCOPED_TRACE(ascending ? "ascending" : "descending");
		trovi_fd_records records;
		std::vector<int64_t> numbers;
		for(int64_t fd = 0; fd < 32000; fd += 8)
		{
			numbers.push_back(fd);
		}
		add_all(records, numbers);
		ASSERT_GT(records.bucket_count(), 31992u);
		const trovi_fdinfo_t *first = records.lookup(0);
		std::vector<int64_t> leaving(numbers.begin() + kept.size(), numbers.end());
		if(!ascending)
		{
			std::reverse(leaving.begin(), leaving.end());
		}
		for(int64_t fd : leaving)
		{
			ASSERT_EQ(records.erase(fd), 1u) << fd;
		}
		EXPECT_LE(records.bucket_count(), 2 * 64u);
		EXPECT_EQ(records.lookup(0), first);
		expect_holds(records, kept, {24, 31992});

		const trovi_fd_records copy(records);
		EXPECT_LE(copy.bucket_count(), 24u);
		expect_holds(copy, kept, {24, 31992});
	}
}

// Numbers far apart live in the map; a copy keeps each where it belongs
// for its own size.
TEST(trovi_fd_records, a_copy_puts_numbers_far_beyond_its_size_in_the_map)
{
	trovi_fd_records records;
	std::vector<int64_t> numbers;
	for(int64_t fd = 0; fd < 1000; ++fd)
	{
		numbers.push_back(fd);
	}
	numbers.push_back(4000);
	add_all(records, numbers);
	for(int64_t fd = 3; fd < 1000; ++fd)
	{
		records.erase(fd);
	}
	const trovi_fd_records copy(records);
	EXPECT_LE(copy.bucket_count(), 8u);
	expect_holds(copy, {0, 1, 2, 4000}, {3, 999});
}

// Numbers as far apart as the array allows (4,000 records up to 32,000)
// grow it by steps, not at every record, and never past half again the
// room its records allow.
TEST(trovi_fd_records, numbers_spread_to_the_limit_grow_the_array_by_steps)
{
	trovi_fd_records records;
	size_t growths = 0;
	for(int64_t fd = 0; fd < 32000; fd += 8)
	{
		const size_t slots = records.bucket_count();
		add_all(records, {fd});
		growths += records.bucket_count() != slots ? 1 : 0;
		ASSERT_LE(records.bucket_count(), std::max<size_t>(64, 8 * records.size()) * 3 / 2)
		    << fd;
	}
	EXPECT_GT(records.bucket_count(), 31992u) << "all in the array";
	EXPECT_LE(growths, 40u);
}

namespace
{
using share_step_t = std::function<void(trovi_fd_records &)>;

struct share_case
{
	const char *what;
	share_step_t change;
	std::map<int64_t, std::string> after; // what the changing side holds
};

std::map<int64_t, std::string> names_of(const trovi_fd_records &records)
{
	std::map<int64_t, std::string> names;
	for(const auto &entry : records)
	{
		names[entry.first] = entry.second.tostring();
	}
	return names;
}

bool cloned(const trovi_fdinfo_t *record)
{
	return (record->m_flags & trovi_fdinfo_t::FLAGS_IS_CLONED) != 0;
}
} // namespace

// A fork's child holds the parent's records without copying them; the side
// changing a record gets its own copy (the parent by lending one to the
// child first, so its own records stay where they are), the other keeps
// what it held; a record the child kept from the fork carries
// FLAGS_IS_CLONED once made its own, the parent's never; every node goes
// with its last holder (checked by the sanitizer).
TEST(trovi_fd_records, shared_records_are_copied_only_by_the_side_changing_them)
{
	const std::vector<int64_t> numbers = {0, 1, 2, 500, INT64_MAX};
	const std::map<int64_t, std::string> held = {{0, "fd 0"},
	                                             {1, "fd 1"},
	                                             {2, "fd 2"},
	                                             {500, "fd 500"},
	                                             {INT64_MAX, "fd 9223372036854775807"}};
	const auto with = [&held](std::map<int64_t, std::string> changes, std::vector<int64_t> gone)
	{
		std::map<int64_t, std::string> names = held;
		for(const auto &change : changes)
		{
			names[change.first] = change.second;
		}
		for(int64_t fd : gone)
		{
			names.erase(fd);
		}
		return names;
	};
	const share_case cases[] = {
	    {"rename through a lookup", [](trovi_fd_records &r) { r.lookup(1)->add_filename("x"); },
	     with({{1, "x"}}, {})},
	    {"rename far out", [](trovi_fd_records &r) { r.lookup(500)->add_filename("x"); },
	     with({{500, "x"}}, {})},
	    {"index", [](trovi_fd_records &r) { r[2].add_filename("x"); }, with({{2, "x"}}, {})},
	    {"at", [](trovi_fd_records &r) { r.at(0).add_filename("x"); }, with({{0, "x"}}, {})},
	    {"renew", [](trovi_fd_records &r) { r.renew(1)->add_filename("x"); },
	     with({{1, "x"}}, {})},
	    {"erase",
	     [](trovi_fd_records &r)
	     {
		     r.erase(2);
		     r.erase(INT64_MAX);
	     },
	     with({}, {2, INT64_MAX})},
	    {"add", [](trovi_fd_records &r) { r.insert_new(7)->add_filename("x"); },
	     with({{7, "x"}}, {})},
	    {"walk",
	     [](trovi_fd_records &r)
	     {
		     for(auto &entry : r)
		     {
			     entry.second.add_filename("x");
		     }
	     },
	     {{0, "x"}, {1, "x"}, {2, "x"}, {500, "x"}, {INT64_MAX, "x"}}},
	    {"clear", [](trovi_fd_records &r) { r.clear(); }, {}},
	};
	for(const share_case &c : cases)
	{
		for(const bool on_child : {false, true})
		{
			SCOPED_TRACE(std::string(c.what) +
			             (on_child ? ", by the child" : ", by the parent"));
			auto parent = std::make_unique<trovi_fd_records>();
			add_all(*parent, numbers);
			trovi_fd_records child;
			child.inherit(*parent);
			std::map<int64_t, const trovi_fdinfo_t *> parent_at;
			for(int64_t fd : numbers)
			{
				parent_at[fd] = std::as_const(*parent).lookup(fd);
				EXPECT_EQ(std::as_const(child).lookup(fd), parent_at[fd])
				    << "shared, not copied: " << fd;
			}
			if(!on_child)
			{
				parent->lend_copies([&child](auto give) { give(child); });
			}

			trovi_fd_records &changing = on_child ? child : *parent;
			trovi_fd_records &other = on_child ? *parent : child;
			c.change(changing);
			EXPECT_EQ(names_of(changing), c.after);
			EXPECT_EQ(names_of(other), held);
			for(const auto &entry : std::as_const(*parent))
			{
				if(parent_at.count(entry.first) != 0)
				{
					EXPECT_EQ(&entry.second, parent_at.at(entry.first))
					    << "moved: " << entry.first;
				}
				EXPECT_FALSE(cloned(&entry.second)) << entry.first;
			}

			// The parent goes first; the child keeps what it held, and a
			// record kept from the fork, made its own, carries the mark.
			parent.reset();
			EXPECT_EQ(names_of(child), on_child ? c.after : held);
			for(auto &entry : child)
			{
				if(held.count(entry.first) != 0 &&
				   entry.second.tostring() == held.at(entry.first))
				{
					EXPECT_TRUE(cloned(&entry.second)) << entry.first;
				}
			}
		}
	}
}
