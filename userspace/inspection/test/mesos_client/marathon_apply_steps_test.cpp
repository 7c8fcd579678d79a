// A framework's Marathon documents read into the state over several poll
// steps: until the last, readers see the state as it was; then what reading
// the documents in one go gives, the task-to-app cache with it.
#include "mesos/marathon_component.h"
#include "mesos/mesos.h"
#include "mesos/mesos_http.h"

#include "fake_k8s_api.h"
#include "trovi_exception.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

// Named: the test programs are compiled in unity batches. Task ids are unique
// to this file: the task-to-app cache is process-wide.
namespace apply_steps
{
constexpr int APPS = 3000;

std::string task_id(int n)
{
	return "as-t-" + std::to_string(n);
}

// A master whose Marathon framework runs one task per app.
std::string master_state(const std::string &webui_url = "")
{
	std::string tasks;
	for(int n = 0; n < APPS; n++)
	{
		tasks += std::string(n == 0 ? "" : ",") + R"({"id":")" + task_id(n) +
		         R"(","name":"web","state":"TASK_RUNNING","slave_id":"s1"})";
	}
	return R"({"frameworks":[{"id":"fw-m","name":"marathon","active":true,"webui_url":")" +
	       webui_url + R"(","tasks":[)" + tasks +
	       R"(]}],"slaves":[{"id":"s1","hostname":"h1"}]})";
}

// The apps of one version, "/g/<version>-<n>", labelled with the version.
std::string groups_document(const std::string &version)
{
	std::string apps;
	for(int n = 0; n < APPS; n++)
	{
		apps += std::string(n == 0 ? "" : ",") + R"({"id":"/g/)" + version + "-" +
		        std::to_string(n) + R"(","instances":1,"labels":{"v":")" + version +
		        R"("}})";
	}
	return R"({"id":"/","groups":[{"id":"/g","apps":[)" + apps + "]}]}";
}

// The same apps, each running its task.
std::string apps_document(const std::string &version)
{
	std::string apps;
	for(int n = 0; n < APPS; n++)
	{
		apps += std::string(n == 0 ? "" : ",") + R"({"id":"/g/)" + version + "-" +
		        std::to_string(n) + R"(","labels":{"v":")" + version +
		        R"("},"tasks":[{"id":")" + task_id(n) + R"("}]})";
	}
	return R"({"apps":[)" + apps + "]}";
}

mesos::json_ptr_t json(const std::string &text)
{
	return mesos_http::try_parse(text, "test");
}

// The app the process-wide cache names for each task.
std::string cache_picture()
{
	std::string text;
	for(int n = 0; n < APPS; n++)
	{
		const marathon_app::ptr_t app = marathon_component::get_cached_app(task_id(n));
		text += task_id(n) + " -> " + (app ? app->get_id() : "none") + "\n";
	}
	return text;
}

// What readers of the state see of Marathon: the tree with each app's labels
// and tasks, and the cache.
std::string picture(const mesos_state_t &state)
{
	std::string text;
	std::vector<const marathon_group *> open;
	for(const auto &top : state.get_groups())
	{
		open.push_back(top.second.get());
	}
	while(!open.empty())
	{
		const marathon_group *group = open.back();
		open.pop_back();
		text += "group " + group->get_id() + "\n";
		std::vector<std::string> apps;
		for(const auto &app : group->get_apps())
		{
			std::string line = " app " + app.first;
			for(const auto &label : app.second->get_labels())
			{
				line += " " + label.first + "=" + label.second;
			}
			for(const std::string &task : app.second->get_tasks())
			{
				line += " " + task;
			}
			apps.push_back(line + "\n");
		}
		std::sort(apps.begin(), apps.end());
		for(const std::string &line : apps)
		{
			text += line;
		}
		for(const auto &child : group->get_groups())
		{
			open.push_back(child.second.get());
		}
	}
	return text + cache_picture();
}

// Steps the client until it reports the documents in, each step's picture
// checked: the one before, until it changes once to what it then stays.
// The number of steps, 0 when they never got in.
int steps_seen_whole(const std::function<bool()> &step, const mesos_state_t &state,
                     const std::string &before, std::string &after)
{
	after.clear();
	for(int steps = 1; steps < 20000; steps++)
	{
		const bool consumed = step();
		const std::string now = picture(state);
		if(now != before)
		{
			if(!after.empty() && now != after)
			{
				ADD_FAILURE() << "changed again at step " << steps;
				return 0;
			}
			after = now;
		}
		if(consumed)
		{
			return steps;
		}
	}
	return 0;
}

// Each task's own app id, once the documents are in.
std::string task_apps(const mesos_state_t &state)
{
	std::string text;
	for(int n = 0; n < APPS; n++)
	{
		const mesos_task::ptr_t task = state.get_task(task_id(n));
		text += task ? task->get_marathon_app_id() + "\n" : "none\n";
	}
	return text;
}

// A client on fixed documents, holding what the old version's read in one go gives.
std::unique_ptr<mesos> client_holding(const std::string &version)
{
	return std::unique_ptr<mesos>(
	    new mesos(master_state(), groups_document(version), apps_document(version)));
}

// The new version's documents, as the connections hand them over.
void hand_over(mesos &client, const std::string &version)
{
	client.set_state_json(json(master_state()), "");
	client.set_marathon_groups_json(json(groups_document(version)), "fw-m");
	client.set_marathon_apps_json(json(apps_document(version)), "fw-m");
}

TEST(marathon_apply_steps, documents_are_read_over_steps_and_seen_only_whole)
{
	auto client = client_holding("old");
	const std::string old_picture = picture(client->get_state());
	client->set_slice_ms(0);
	hand_over(*client, "new");
	std::string seen;
	const int steps = steps_seen_whole([&client] { return client->collect_data(); },
	                                   client->get_state(), old_picture, seen);
	// No time per step: 6,000 apps take a step per few dozen.
	EXPECT_LT(60, steps);
	auto whole = client_holding("new");
	EXPECT_TRUE(picture(whole->get_state()) == seen);
	EXPECT_TRUE(picture(whole->get_state()) == picture(client->get_state()));
	EXPECT_TRUE(task_apps(whole->get_state()) == task_apps(client->get_state()));
}

TEST(marathon_apply_steps, documents_arriving_while_others_are_read_wait_for_them)
{
	auto client = client_holding("v1");
	client->set_slice_ms(0);
	hand_over(*client, "v2");
	ASSERT_FALSE(client->collect_data());
	// New answers while the first are read: kept, and read after them.
	hand_over(*client, "v3");
	bool consumed = false;
	for(int steps = 0; steps < 10000 && !consumed; steps++)
	{
		consumed = client->collect_data();
	}
	ASSERT_TRUE(consumed);
	EXPECT_TRUE(picture(client_holding("v2")->get_state()) == picture(client->get_state()));
	consumed = false;
	for(int steps = 0; steps < 10000 && !consumed; steps++)
	{
		consumed = client->collect_data();
	}
	ASSERT_TRUE(consumed);
	EXPECT_TRUE(picture(client_holding("v3")->get_state()) == picture(client->get_state()));
}

TEST(marathon_apply_steps, a_client_dropped_while_reading_leaves_the_cache_as_it_was)
{
	auto client = client_holding("kept");
	const std::string before = cache_picture();
	ASSERT_NE(std::string::npos, before.find(task_id(0) + " -> /g/kept-0\n"));
	client->set_slice_ms(0);
	hand_over(*client, "dropped");
	ASSERT_FALSE(client->collect_data());
	// The owner rebuilds a client that failed: what it had staged goes with it.
	client.reset();
	EXPECT_TRUE(before == cache_picture());
}

TEST(marathon_apply_steps, a_failure_while_reading_leaves_what_reading_in_one_go_leaves)
{
	// Documents of a framework the master does not run: the first app asks for its tasks.
	auto client = client_holding("before");
	client->set_slice_ms(0);
	client->set_state_json(json(master_state()), "");
	client->set_marathon_groups_json(json(groups_document("after")), "fw-gone");
	client->set_marathon_apps_json(json(apps_document("after")), "fw-gone");
	std::string thrown;
	for(int steps = 0; steps < 10000 && thrown.empty(); steps++)
	{
		try
		{
			client->collect_data();
		}
		catch(const trovi_exception &e)
		{
			thrown = e.what();
		}
	}
	EXPECT_EQ("Framework not found: fw-gone", thrown);
	mesos_state_t whole(false, false);
	whole.get_groups() = client_holding("before")->get_state().get_groups();
	EXPECT_THROW(whole.parse_groups(json(groups_document("after")), "fw-gone"),
	             trovi_exception);
	EXPECT_TRUE(picture(whole) == picture(client->get_state()));
	// Nothing is left half read: the next step reads nothing more.
	EXPECT_FALSE(client->collect_data());
}

// Apps that run no task, "/h/a-<n>" for each n kept, labelled as label(n) says,
// then "/h/new-<n>" for n below added.
std::string taskless_groups(const std::function<bool(int)> &kept,
                            const std::function<std::string(int)> &label, int added)
{
	std::string apps;
	for(int n = 0; n < APPS; n++)
	{
		if(kept(n))
		{
			apps += std::string(apps.empty() ? "" : ",") + R"({"id":"/h/a-)" +
			        std::to_string(n) + R"(","instances":1,"labels":{"v":")" +
			        label(n) + R"("}})";
		}
	}
	for(int n = 0; n < added; n++)
	{
		apps += std::string(apps.empty() ? "" : ",") + R"({"id":"/h/new-)" +
		        std::to_string(n) + R"(","instances":1})";
	}
	return R"({"id":"/","groups":[{"id":"/h","apps":[)" + apps + "]}]}";
}

TEST(marathon_apply_steps, a_second_answer_naming_most_apps_as_they_were_is_seen_only_whole)
{
	const auto all = [](int) { return true; };
	const auto first_label = [](int) { return std::string("1"); };
	const std::string first = taskless_groups(all, first_label, 0);
	// Every third app relabelled, every third gone, and new ones.
	const auto kept = [](int n) { return n % 3 != 2; };
	const auto second_label = [](int n) { return std::string(n % 3 == 1 ? "2" : "1"); };
	const std::string second = taskless_groups(kept, second_label, 100);
	const std::string no_apps = R"({"apps":[]})";
	// Two apps taken again are given a task by the apps document.
	const std::string second_apps = R"({"apps":[{"id":"/h/a-0","tasks":[{"id":")" + task_id(0) +
	                                R"("}]},{"id":"/h/a-3","tasks":[{"id":")" + task_id(3) +
	                                R"("}]}]})";

	mesos client(master_state(), first, no_apps);
	std::vector<marathon_app::ptr_t> before;
	for(int n = 0; n < APPS; n++)
	{
		before.push_back(client.get_state().get_app("/h/a-" + std::to_string(n)));
		ASSERT_TRUE(before.back()) << n;
	}
	const std::string old_picture = picture(client.get_state());
	client.set_slice_ms(0);
	client.set_state_json(json(master_state()), "");
	client.set_marathon_groups_json(json(second), "fw-m");
	client.set_marathon_apps_json(json(second_apps), "fw-m");
	std::string seen;
	EXPECT_LT(1, steps_seen_whole([&client] { return client.collect_data(); },
	                              client.get_state(), old_picture, seen));
	for(int n : {0, 3})
	{
		// The cache names the app in the tree, not the one it was renewed from.
		const marathon_app::ptr_t app =
		    client.get_state().get_app("/h/a-" + std::to_string(n));
		EXPECT_EQ(marathon_component::get_cached_app(task_id(n)), app) << n;
		EXPECT_EQ(app->get_tasks(), marathon_app::task_list{task_id(n)}) << n;
	}

	mesos whole(master_state(), second, second_apps);
	EXPECT_TRUE(picture(whole.get_state()) == seen);
	EXPECT_TRUE(picture(whole.get_state()) == picture(client.get_state()));
	EXPECT_EQ(client.get_state().get_group("/h")->get_apps().size(),
	          whole.get_state().get_group("/h")->get_apps().size());
	for(int n = 0; n < APPS; n++)
	{
		const marathon_app::ptr_t now =
		    client.get_state().get_app("/h/a-" + std::to_string(n));
		// Each named again is a new app, as when the document is read anew.
		EXPECT_NE(now, before[n]) << n;
		EXPECT_EQ(now == nullptr, n % 3 == 2) << n;
	}

	// A third that fails at its first app (a framework the master does not run)
	// leaves what reading it in one go leaves.
	mesos_state_t failed(false, false);
	failed.get_groups() = client.get_state().get_groups();
	client.set_state_json(json(master_state()), "");
	client.set_marathon_groups_json(json(first), "fw-gone");
	client.set_marathon_apps_json(json(no_apps), "fw-gone");
	std::string thrown;
	for(int steps = 0; steps < 10000 && thrown.empty(); steps++)
	{
		try
		{
			client.collect_data();
		}
		catch(const trovi_exception &e)
		{
			thrown = e.what();
		}
	}
	EXPECT_EQ("Framework not found: fw-gone", thrown);
	EXPECT_THROW(failed.parse_groups(json(first), "fw-gone"), trovi_exception);
	EXPECT_TRUE(picture(failed) == picture(client.get_state()));
}

TEST(marathon_apply_steps, a_live_client_reads_an_answer_over_steps_through_its_collector)
{
	fake_k8s_api marathon;
	marathon.answer(
	    "/v2/info",
	    {http_sized_response(R"({"frameworkId":"fw-m","name":"marathon","version":"1"})")});
	// The start's blocking fetch takes the first answers, the request after it the second.
	marathon.answer("/v2/groups", {http_sized_response(groups_document("first")),
	                               http_sized_response(groups_document("second"))});
	marathon.answer("/v2/apps", {http_sized_response(apps_document("first")),
	                             http_sized_response(apps_document("second"))});
	fake_k8s_api master;
	master.answer(mesos::default_state_api,
	              {http_sized_response(master_state(marathon.url()))});
	mesos client(master.url(), {}, true, false, mesos::credentials_t(), mesos::credentials_t(),
	             5000, false, false);
	const std::string first = picture(client.get_state());
	ASSERT_NE(std::string::npos, first.find("app /g/first-0 v=first " + task_id(0)));
	client.set_slice_ms(0);
	client.send_data_request(false);
	std::string seen;
	const int steps = steps_seen_whole(
	    [&client]
	    {
		    std::this_thread::sleep_for(std::chrono::milliseconds(1));
		    return client.collect_data();
	    },
	    client.get_state(), first, seen);
	// More steps than reading the answers' text takes (about a dozen): reading 6,000
	// apps into the state takes a step per few dozen.
	EXPECT_LT(60, steps);
	EXPECT_EQ(2u, marathon.count("/v2/apps?embed=apps.tasks"));
	auto whole = client_holding("second");
	EXPECT_TRUE(picture(whole->get_state()) == seen);
	EXPECT_TRUE(picture(whole->get_state()) == picture(client.get_state()));
	EXPECT_TRUE(task_apps(whole->get_state()) == task_apps(client.get_state()));
}
} // namespace apply_steps
