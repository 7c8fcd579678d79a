#include "fd/trovi_fd_number_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace
{
// A value that is empty only when 0, as the map requires of its values.
struct number_value
{
	uint64_t m_value = 0;
	explicit operator bool() const { return m_value != 0; }
};

using number_map = trovi_fd_number_map<number_value>;

// The map holds exactly what the model holds, by lookup and by walk.
void expect_same(const number_map &map, const std::map<int64_t, uint64_t> &model)
{
	ASSERT_EQ(map.size(), model.size());
	for(const auto &entry : model)
	{
		const number_value *found = map.find(entry.first);
		ASSERT_NE(found, nullptr) << entry.first;
		EXPECT_EQ(found->m_value, entry.second) << entry.first;
		EXPECT_EQ(map.slot(map.position(entry.first)).first, entry.first);
	}
	std::map<int64_t, uint64_t> walked;
	for(size_t at = map.next_used(0); at < map.slot_count(); at = map.next_used(at + 1))
	{
		EXPECT_TRUE(walked.emplace(map.slot(at).first, map.slot(at).second.m_value).second)
		    << "seen twice: " << map.slot(at).first;
	}
	EXPECT_EQ(walked, model);
}
} // namespace

// Inserts and erases of numbers that crowd a few slots (runs that wrap
// around the end of the array, erasures in the middle of a run) keep every
// other number findable; the room grows and shrinks with the count.
TEST(trovi_fd_number_map, agrees_with_an_ordered_map_through_inserts_and_erases)
{
	const struct
	{
		const char *name;
		std::vector<int64_t> numbers;
	} shapes[] = {
	    {"dense",
	     []
	     {
		     std::vector<int64_t> n;
		     for(int64_t fd = 400; fd < 700; ++fd)
		     {
			     n.push_back(fd);
		     }
		     return n;
	     }()},
	    {"extremes", {INT64_MAX, INT64_MIN, -1, 0, int64_t(1) << 40, (int64_t(1) << 40) + 1}},
	    {"strided",
	     []
	     {
		     std::vector<int64_t> n;
		     for(int64_t fd = 0; fd < 64 * 1024; fd += 1024)
		     {
			     n.push_back(fd);
		     }
		     return n;
	     }()},
	};
	for(const auto &shape : shapes)
	{
		SCOPED_TRACE(shape.name);
		std::mt19937_64 random(7);
		number_map map;
		std::map<int64_t, uint64_t> model;
		for(int round = 0; round < 4000; ++round)
		{
			const int64_t fd = shape.numbers[random() % shape.numbers.size()];
			if(model.count(fd) != 0)
			{
				EXPECT_EQ(map.erase(fd).m_value, model[fd]) << fd;
				model.erase(fd);
				EXPECT_EQ(map.find(fd), nullptr) << fd;
			}
			else
			{
				const uint64_t value = static_cast<uint64_t>(round) + 1;
				map.insert(fd, number_value{value});
				model[fd] = value;
			}
			if(round % 97 == 0)
			{
				expect_same(map, model);
			}
			EXPECT_LE(map.size() * 2, map.slot_count()) << "at most half full";
			EXPECT_TRUE(map.slot_count() <= 8 || map.size() * 4 >= map.slot_count() / 2)
			    << "room follows the count";
		}
		expect_same(map, model);
		for(const auto &entry : std::map<int64_t, uint64_t>(model))
		{
			map.erase(entry.first);
			model.erase(entry.first);
		}
		expect_same(map, model);
		EXPECT_EQ(map.erase(shape.numbers.front()).m_value, 0u) << "absent";
		EXPECT_LE(map.slot_count(), 8u);
	}
}

TEST(trovi_fd_number_map, a_copy_is_independent_of_its_original)
{
	number_map original;
	for(int64_t fd = 1000; fd < 1100; ++fd)
	{
		original.insert(fd, number_value{static_cast<uint64_t>(fd)});
	}
	number_map copy = original;
	copy.erase(1000);
	copy.find(1001)->m_value = 7;
	copy.insert(5000, number_value{5});
	EXPECT_EQ(original.find(1000)->m_value, 1000u);
	EXPECT_EQ(original.find(1001)->m_value, 1001u);
	EXPECT_EQ(original.find(5000), nullptr);
	EXPECT_EQ(copy.size(), 100u);
}
