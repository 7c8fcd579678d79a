// The analyzer's containerd listener against the containerd this program
// starts: a container and a pod sandbox removed over the CRI, as a kubelet
// (or crictl rm, crictl rmp) removes them, leave the CRI engine's records,
// with no user-event filter at all (the listener then runs for the table
// alone).
#include "container_events/containerd.h"
#include "containerd_cri.h"
#include "containers/cri_settings.h"
#include "morv_host_root.h"
#include "real_runtime_threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace tvx_test::runtimes;

namespace
{
// What the listener tells the table, passed on to it and kept, so that the
// test knows when the subscription is served.
struct table_with_seen_deletes : container_change_listener
{
	explicit table_with_seen_deletes(trovi_container_manager &table) : table(table) {}
	void on_container_renamed(const std::string &id, const std::string &name) override
	{
		table.on_container_renamed(id, name);
	}
	void on_container_destroyed(const std::string &id) override
	{
		destroyed.insert(id);
		table.on_container_destroyed(id);
	}
	trovi_container_manager &table;
	std::set<std::string> destroyed;
};

class containerd_events_runtime : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if(!containerd_cri::shared().ready())
		{
			GTEST_SKIP() << containerd_cri::shared().error();
		}
	}
	// Ticks the listener (as the analyzer's flushes do) until done, for at
	// most the limit.
	static bool tick_until(containerd_events &listener, const std::function<bool()> &done,
	                       std::chrono::milliseconds limit = std::chrono::seconds(10))
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		while(!done() && std::chrono::steady_clock::now() < end)
		{
			listener.tick();
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return done();
	}
	// containerd serves a subscription some time after the call: a container
	// made and deleted through containerd's own client until its delete
	// arrives shows that it is served.
	static bool subscription_served(containerd_events &listener,
	                                const table_with_seen_deletes &table)
	{
		containerd_cri &cri = containerd_cri::shared();
		for(int probe = 0; probe < 20; probe++)
		{
			const std::string id = "tvx-probe-" + std::to_string(probe);
			if(cri.ctr({"containers", "create", "docker.io/library/ctbusy:1.0", id})
			           .status != 0 ||
			   cri.ctr({"containers", "delete", id}).status != 0)
			{
				return false;
			}
			if(tick_until(
			       listener,
			       [&] { return table.destroyed.count(id.substr(0, 12)) != 0; },
			       std::chrono::milliseconds(500)))
			{
				return true;
			}
		}
		return false;
	}
};

TEST_F(containerd_events_runtime, removed_container_and_pod_leave_the_records)
{
	containerd_cri &cri = containerd_cri::shared();
	std::string error;
	const std::string pod = cri.run_pod("tvx-gone-pod", &error);
	ASSERT_FALSE(pod.empty()) << error;
	cri_container_spec spec;
	spec.name = "cri-gone";
	const std::string container = cri.run_container(pod, spec, &error);
	ASSERT_FALSE(container.empty()) << error;

	engines_on_real_host host(engine_mask(CT_CRI, CT_CONTAINERD));
	trovi_threadinfo container_thread(&host.inspector());
	const auto record = host.resolve(cri.task_pid(container), container_thread);
	ASSERT_NE(record, nullptr);
	ASSERT_EQ(record->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	ASSERT_EQ(record->m_name, "cri-gone");
	trovi_threadinfo pod_thread(&host.inspector());
	const auto sandbox = host.resolve(cri.task_pid(pod), pod_thread);
	ASSERT_NE(sandbox, nullptr);
	ASSERT_TRUE(sandbox->m_is_pod_sandbox);

	// As the analyzer makes it when no containerd filter is configured:
	// the socket the CRI engine connected to, a filter that lets nothing
	// through.
	ASSERT_EQ(libtrovi::cri::s_cri_runtime_type, CT_CONTAINERD);
	trovi_container_manager &manager = host.manager();
	table_with_seen_deletes table(manager);
	containerd_events listener("unix://" + std::string(morv_get_host_root()) +
	                               libtrovi::cri::s_cri_unix_socket_path,
	                           "", std::make_shared<user_event_filter_t>(), manager);
	listener.follow_containers(&table);
	listener.subscribe();
	ASSERT_TRUE(listener.subscribed());
	ASSERT_TRUE(subscription_served(listener, table));

	ASSERT_TRUE(cri.remove_container(container, &error)) << error;
	EXPECT_TRUE(
	    tick_until(listener, [&] { return manager.get_container(record->m_id) == nullptr; }));
	EXPECT_NE(manager.get_container(sandbox->m_id), nullptr);
	ASSERT_TRUE(cri.remove_pod(pod, &error)) << error;
	EXPECT_TRUE(
	    tick_until(listener, [&] { return manager.get_container(sandbox->m_id) == nullptr; }));
}
} // namespace
