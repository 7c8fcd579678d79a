// A group's app map against a plain map of the same puts and erases: enough
// ids that the table grows and its probe runs cross its end, apps replaced by
// others of their id, erased by id, while walking and from the front.
#include "mesos/marathon_app_map.h"
#include "mesos/marathon_component.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace
{
using model = std::map<std::string, marathon_app::ptr_t>;

std::string app_id(int n)
{
	return "/g/app-" + std::to_string(n);
}

// Every app the map hands out, by id; each exactly once, and each findable.
model walked(const marathon_app_map &apps)
{
	model seen;
	for(const auto &app : apps)
	{
		EXPECT_EQ(app.first, app.second->get_id());
		EXPECT_TRUE(seen.emplace(app.first, app.second).second) << app.first;
		EXPECT_EQ(apps.find(app.first)->second, app.second) << app.first;
	}
	EXPECT_EQ(seen.size(), apps.size());
	return seen;
}

TEST(marathon_app_map, puts_replaces_and_erases_as_a_map_does)
{
	struct step
	{
		const char *what;
		int from;
		int to;
		int every;
	};
	const step steps[] = {
	    {"put", 0, 3000, 1},    {"replace", 0, 3000, 7},  {"erase", 0, 3000, 3},
	    {"put", 2000, 5000, 1}, {"erase", 1000, 5000, 2}, {"replace", 0, 5000, 5},
	};
	marathon_app_map apps;
	model expected;
	for(const step &s : steps)
	{
		for(int n = s.from; n < s.to; n += s.every)
		{
			const std::string id = app_id(n);
			if(std::string(s.what) == "erase")
			{
				EXPECT_EQ(apps.erase(id), expected.erase(id)) << id;
				continue;
			}
			if(std::string(s.what) == "replace" && expected.count(id) == 0)
			{
				continue;
			}
			auto app = std::make_shared<marathon_app>(id);
			apps[id] = app;
			expected[id] = app;
		}
		EXPECT_TRUE(walked(apps) == expected) << s.what << " " << s.from;
		EXPECT_TRUE(apps.find(app_id(s.to)) == apps.end() || expected.count(app_id(s.to)));
	}
}

TEST(marathon_app_map, an_app_replaced_goes_and_its_successor_is_found_by_the_id)
{
	marathon_app_map apps;
	auto first = std::make_shared<marathon_app>("/g/a");
	std::weak_ptr<marathon_app> gone = first;
	apps[first->get_id()] = first;
	auto second = std::make_shared<marathon_app>("/g/a");
	// The slot's id is the replaced app's own: it goes only once the new one is in.
	apps[first->get_id()] = second;
	first.reset();
	EXPECT_TRUE(gone.expired());
	EXPECT_EQ(apps.size(), 1u);
	EXPECT_EQ(apps.find("/g/a")->second, second);
	EXPECT_EQ(trovi_thrown_by([&] { apps["/g/b"] = second; }),
	          "Marathon app mapped under another id: /g/b");
	EXPECT_EQ(trovi_thrown_by([&] { apps["/g/a"] = nullptr; }),
	          "Marathon app mapped under another id: /g/a");
	EXPECT_EQ(apps.erase("/g/a"), 1u);
	EXPECT_TRUE(apps.empty());
	EXPECT_TRUE(apps.begin() == apps.end());
}

TEST(marathon_app_map, erasing_while_walking_keeps_what_is_kept_and_the_front_empties_it)
{
	marathon_app_map apps;
	model kept;
	for(int n = 0; n < 4000; n++)
	{
		auto app = std::make_shared<marathon_app>(app_id(n));
		apps[app->get_id()] = app;
		if(n % 3 == 0)
		{
			kept[app->get_id()] = app;
		}
	}
	for(auto at = apps.begin(); at != apps.end();)
	{
		if(kept.count(at->first) != 0)
		{
			++at;
		}
		else
		{
			at = apps.erase(at);
		}
	}
	EXPECT_TRUE(walked(apps) == kept);
	size_t erased = 0;
	while(!apps.empty())
	{
		apps.erase(apps.begin());
		erased++;
	}
	EXPECT_EQ(erased, kept.size());
}
} // namespace

TEST(marathon_app_map, apps_still_in_the_outgrown_table_are_found_replaced_and_erased)
{
	marathon_app_map apps;
	model expected;
	const auto put = [&](int n)
	{
		auto app = std::make_shared<marathon_app>(app_id(n));
		apps[app_id(n)] = app;
		expected[app_id(n)] = app;
	};
	// 1,537 apps outgrow 2,048 slots: a few puts after, most are not moved over yet.
	for(int n = 0; n < 1545; n++)
	{
		put(n);
	}
	EXPECT_TRUE(walked(apps) == expected);
	for(int n = 0; n < 1545; n += 5)
	{
		put(n);
	}
	for(int n = 1; n < 1545; n += 3)
	{
		EXPECT_EQ(apps.erase(app_id(n)), expected.erase(app_id(n))) << n;
	}
	EXPECT_TRUE(walked(apps) == expected);
	for(auto at = apps.begin(); at != apps.end();)
	{
		at = at->first.back() == '2' ? apps.erase(at) : std::next(at);
	}
	for(auto at = expected.begin(); at != expected.end();)
	{
		at = at->first.back() == '2' ? expected.erase(at) : std::next(at);
	}
	EXPECT_TRUE(walked(apps) == expected);
	for(int n = 1545; n < 6000; n++)
	{
		put(n);
	}
	EXPECT_TRUE(walked(apps) == expected);
}
