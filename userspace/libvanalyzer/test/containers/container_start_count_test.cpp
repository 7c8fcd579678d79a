/*
 * Feeds containers to container_start_count one at a time and checks the running host count and
 * the count per Kubernetes namespace. The clock is held at 1000, so creation times on either side
 * of it show where counting begins.
 */
#include "containers/container_start_count.h"
#include "containers/trovi_container_info.h"
#include "trovi_clock_scope.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
const std::string c_machine = "host-1";

trovi_container_info container(int64_t created, trovi_container_info::lookup_state state,
                               bool sandbox = false, const std::string &ns = "")
{
	trovi_container_info info;
	info.m_created_time = created;
	info.m_lookup_state = state;
	info.m_is_pod_sandbox = sandbox;
	if(!ns.empty())
	{
		info.m_labels["io.kubernetes.pod.namespace"] = ns;
	}
	return info;
}
} // namespace

TEST(container_start_count, counts_real_containers_created_since_it_was_built)
{
	// Has to precede the counter, whose start time comes from this clock: a container created at
	// 999 is too old, one created at exactly 1000 counts.
	trovi_clock_scope clock(1000);
	container_start_count counts([]() -> const std::string & { return c_machine; });
	EXPECT_EQ(0u, counts.get_host_container_counts());

	using state = trovi_container_info::lookup_state;
	struct
	{
		trovi_container_info info;
		bool counted;
	} cases[] = {
	    {container(999, state::SUCCESSFUL), false},
	    {container(1000, state::SUCCESSFUL), true},
	    {container(1001, state::STARTED), false},
	    {container(1001, state::FAILED), false},
	    {container(1001, state::SUCCESSFUL, true), false},
	    {container(1002, state::SUCCESSFUL, false, "prod"), true},
	};
	uint32_t expected = 0;
	for(const auto &c : cases)
	{
		counts.on_new_container(c.info, nullptr);
		expected += c.counted ? 1 : 0;
		EXPECT_EQ(expected, counts.get_host_container_counts());
	}
	// Two containers count for the host, but just one carries a namespace label; an unknown
	// namespace gives 0.
	EXPECT_EQ(1u, counts.get_container_counts_for_k8s_namespace("prod"));
	EXPECT_EQ(0u, counts.get_container_counts_for_k8s_namespace("dev"));
}
