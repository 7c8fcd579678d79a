/*
 * Compares k8s_table with a plain vector that serves as the reference. A seeded random run applies
 * the same additions, erasures and clears to both and compares contents, order and lookups after
 * each step. A second test walks through a short fixed sequence for order, changes in place and
 * lookups after an erase.
 */
#include "k8s/k8s_records.h"
#include "k8s/k8s_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// What the table must behave like: a plain array searched from the front.
struct scanned_model
{
	std::vector<std::pair<std::string, std::string>> records; // uid, name

	// Returns the first match, so the oldest of several records with one uid wins; -1 means there
	// is none.
	int find(const std::string &uid) const
	{
		for(size_t i = 0; i < records.size(); ++i)
		{
			if(records[i].first == uid)
			{
				return static_cast<int>(i);
			}
		}
		return -1;
	}
};

void expect_same(const k8s_table<k8s_pod_t> &table, const scanned_model &model,
                 const std::vector<std::string> &uids)
{
	ASSERT_EQ(model.records.size(), table.size());
	size_t i = 0;
	for(const k8s_pod_t &pod : table)
	{
		EXPECT_EQ(model.records[i].first, pod.m_uid) << i;
		EXPECT_EQ(model.records[i].second, pod.m_name) << i;
		++i;
	}
	for(const std::string &uid : uids)
	{
		const int position = model.find(uid);
		const k8s_pod_t *found = table.find(uid);
		if(position < 0)
		{
			EXPECT_EQ(nullptr, found) << uid;
		}
		else
		{
			// Compares addresses, since a later duplicate would have the right uid but be the
			// wrong record.
			EXPECT_EQ(&table[static_cast<size_t>(position)], found) << uid;
		}
	}
}

TEST(k8s_table, finds_the_first_record_of_a_uid_through_every_change)
{
	// A few uids, so that duplicates, removals before and after a record and
	// re-additions all happen often.
	std::vector<std::string> uids;
	for(int i = 0; i < 12; ++i)
	{
		uids.push_back("uid-" + std::to_string(i));
	}
	// Stays last, because the draw below leaves out the last entry; expect_same still looks it up
	// as a uid without a record.
	uids.push_back("never-added");
	std::mt19937 random(48);
	k8s_table<k8s_pod_t> table;
	scanned_model model;
	for(int step = 0; step < 4000; ++step)
	{
		const std::string &uid = uids[random() % (uids.size() - 1)];
		const unsigned what = random() % 100;
		// Of the values 0 to 99, 0 to 54 add, 55 to 98 erase and 99 clears.
		if(what < 55)
		{
			const std::string name = "pod-" + std::to_string(step);
			k8s_pod_t &added = table.emplace_back(name, uid, "ns");
			EXPECT_EQ(&table.back(), &added);
			model.records.emplace_back(uid, name);
		}
		else if(what < 99)
		{
			const int position = model.find(uid);
			EXPECT_EQ(position >= 0, table.erase(uid)) << uid;
			if(position >= 0)
			{
				model.records.erase(model.records.begin() + position);
			}
		}
		else
		{
			table.clear();
			model.records.clear();
		}
		expect_same(table, model, uids);
		// A fatal failure in expect_same ends just that function, so the run has to be stopped
		// here.
		if(HasFailure())
		{
			FAIL() << "at step " << step;
		}
	}
}

TEST(k8s_table, records_keep_their_order_and_change_in_place)
{
	k8s_table<k8s_pod_t> table;
	EXPECT_TRUE(table.empty());
	EXPECT_EQ(nullptr, table.find("a"));
	EXPECT_FALSE(table.erase("a"));
	table.emplace_back("first", "a", "ns");
	table.emplace_back("second", "b", "ns");
	table.emplace_back("third", "c", "ns");
	table.find("b")->m_pod_ip = "10.0.0.2";
	EXPECT_EQ("10.0.0.2", table[1].m_pod_ip);
	EXPECT_EQ("first", table.front().m_name);
	EXPECT_EQ("third", table.back().m_name);
	ASSERT_TRUE(table.erase("a"));
	EXPECT_EQ(2u, table.size());
	EXPECT_EQ("second", table.front().m_name);
	// With "a" gone, the other two move from positions 1 and 2 to 0 and 1, and find has to follow.
	EXPECT_EQ(&table[0], table.find("b"));
	EXPECT_EQ(&table[1], table.find("c"));
	table.clear();
	EXPECT_TRUE(table.empty());
	EXPECT_EQ(nullptr, table.find("b"));
}
} // namespace
