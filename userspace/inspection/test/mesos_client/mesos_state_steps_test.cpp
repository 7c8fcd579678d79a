// A large master answer read by a live client over many steps: its state
// stays as it was until one step puts the new one in place, and that is the
// state the whole document parsed at once gives.
#include "mesos/mesos.h"
#include "mesos/mesos_proto.h"

#include "fake_k8s_api.h"
#include "mesos_state_documents.h"
#include "thrown_message.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>
#include <tavrix.pb.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

// Named: the test programs are compiled in unity batches.
namespace master_steps
{
const mesos::credentials_t NONE;

// Frameworks with their tasks, slaves and the task index as text, and the
// message the state makes.
std::string describe(const mesos_state_t &state)
{
	std::string out;
	for(const mesos_framework &framework : state.get_frameworks())
	{
		out += "framework " + framework.get_name() + " " + framework.get_uid() + "\n";
		std::vector<std::string> tasks;
		for(const auto &task : framework.get_tasks())
		{
			std::string line = " task " + task.first + " " + task.second->get_name() +
			                   " " + task.second->get_slave_id();
			for(const auto &label : task.second->get_labels())
			{
				line += " " + label.first + "=" + label.second;
			}
			tasks.push_back(line + "\n");
		}
		std::sort(tasks.begin(), tasks.end());
		for(const std::string &line : tasks)
		{
			out += line;
		}
	}
	for(const mesos_slave &slave : state.get_slaves())
	{
		out += "slave " + slave.get_name() + " " + slave.get_uid() + "\n";
	}
	std::vector<std::string> index;
	for(const auto &entry : state.get_task_frameworks())
	{
		index.push_back(entry.first + ">" + entry.second + "\n");
	}
	std::sort(index.begin(), index.end());
	for(const std::string &line : index)
	{
		out += line;
	}
	tavrixproto::metrics metrics;
	const std::set<std::string> none;
	out += mesos_proto(metrics, state, none).get_proto().SerializeAsString();
	return out;
}
} // namespace master_steps

TEST(mesos_state_steps, a_large_answer_is_read_over_steps_and_put_in_place_at_once)
{
	const std::string small = tvx_test::master_state(1);
	const std::string large = tvx_test::master_state(5000);
	// The state and capture of the whole document parsed at once, as a replay reads it.
	mesos replay("", {}, false, false, master_steps::NONE, master_steps::NONE, 5000, true,
	             false);
	replay.simulate_event("{\"mesos_state\":" + large + "}");
	ASSERT_EQ(1u, replay.get_state().get_capture().size());
	const std::string expected_capture = replay.get_state().get_capture().back().data;
	const std::string expected = master_steps::describe(replay.get_state());
	ASSERT_NE(std::string::npos, expected.find(" task task-4998 web-0 agent-38 tier=web"));

	fake_k8s_api master;
	// Discovery and the start's blocking fetch get the small document; the stream the large.
	master.answer(
	    mesos::default_state_api,
	    {http_sized_response(small), http_sized_response(small), http_sized_response(large)});
	mesos client(master.url(), {}, false, false, master_steps::NONE, master_steps::NONE, 5000,
	             true, false);
	const std::string before = master_steps::describe(client.get_state());
	ASSERT_TRUE(expected != before);
	ASSERT_EQ(1u, client.get_state().get_capture().size());
	// No time per step: receiving the answer and reading it take a step per piece.
	client.set_slice_ms(0);
	client.send_data_request(false);
	int steps = 0;
	bool consumed = false;
	for(; steps < 5000 && !consumed; steps++)
	{
		ASSERT_EQ("", thrown_by([&] { consumed = client.collect_data(); })) << steps;
		if(!consumed)
		{
			ASSERT_TRUE(before == master_steps::describe(client.get_state())) << steps;
			ASSERT_EQ(1u, client.get_state().get_capture().size()) << steps;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
	ASSERT_TRUE(consumed);
	EXPECT_LT(8, steps);
	EXPECT_TRUE(expected == master_steps::describe(client.get_state()));
	ASSERT_EQ(2u, client.get_state().get_capture().size());
	EXPECT_TRUE(expected_capture == client.get_state().get_capture().back().data);
}

TEST(mesos_state_steps, a_fault_mid_list_leaves_the_state_and_fails_the_next_step)
{
	const std::string small = tvx_test::master_state(1);
	const std::string broken =
	    tvx_test::spliced(tvx_test::master_state(5000), R"("task-2500")", R"(,"name")", " 7");
	Json::Value ignored;
	std::string errors;
	ASSERT_FALSE(mesos_http::parse_json(broken, ignored, errors));
	fake_k8s_api master;
	master.answer(
	    mesos::default_state_api,
	    {http_sized_response(small), http_sized_response(small), http_sized_response(broken)});
	mesos client(master.url(), {}, false, false, master_steps::NONE, master_steps::NONE, 5000,
	             true, false);
	const std::string before = master_steps::describe(client.get_state());
	client.set_slice_ms(0);
	client.send_data_request(false);
	trovi_log_recorder log;
	std::string thrown;
	for(int steps = 0; steps < 5000 && thrown.empty(); steps++)
	{
		thrown = thrown_by([&] { EXPECT_FALSE(client.collect_data()); });
		EXPECT_TRUE(before == master_steps::describe(client.get_state())) << steps;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ("Detected JSON parsing error. Reconnect attempt in next cycle ...", thrown);
	EXPECT_EQ(1u, log.count("mesos_http::try_parse could not parse json (" + errors + ")"));
	EXPECT_EQ(1u, client.get_state().get_capture().size());
}
