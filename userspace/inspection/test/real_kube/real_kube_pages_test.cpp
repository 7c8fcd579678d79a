// A kind listed in pages against a real API server that compacts its store
// every 2 s: a list whose continue token outlived the compaction starts
// again, and nothing of the first pages is lost or removed on the way.
#include "real_kube_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace tvx_test::kube
{
namespace
{
const k8s_component::type_map c_paged_kinds = {{k8s_component::K8S_NODE, "nodes"},
                                               {k8s_component::K8S_NAMESPACE, "namespaces"},
                                               {k8s_component::K8S_POD, "pods"}};

class real_kube_pages_test : public real_kube_test
{
public:
	static void SetUpTestSuite()
	{
		start({"--min-request-timeout=5", "--etcd-compaction-interval=2s"});
	}

protected:
	real_kube_pages_test() : m_saved(k8s_handler::get_limits()) {}
	~real_kube_pages_test() override { k8s_handler::set_limits(m_saved); }

	const k8s_handler::limits m_saved;
};

TEST_F(real_kube_pages_test, an_expired_continue_token_starts_the_list_again)
{
	// Listed first (the store's keys are in namespace order), two at a time.
	make_namespace("aaa-pages");
	const std::set<std::string> all = {"p0", "p1", "p2", "p3", "p4"};
	for(const std::string &name : all)
	{
		make_pod("aaa-pages", name);
	}
	k8s_handler::limits limits = m_saved;
	limits.list_page_size = 2;
	k8s_handler::set_limits(limits);
	// Blocking: each step reads one page whole and applies it.
	std::unique_ptr<k8s> client = make_client(c_paged_kinds, true, true);
	k8s_state_t &state = client->get_state();
	ASSERT_TRUE(pump(*client, [&] { return !names_in(state.m_pods, "aaa-pages").empty(); }));
	// A step applies the page it has and the one it reads next, no more.
	const std::set<std::string> first = names_in(state.m_pods, "aaa-pages");
	EXPECT_TRUE(first == (std::set<std::string>{"p0", "p1"}) ||
	            first == (std::set<std::string>{"p0", "p1", "p2", "p3"}))
	    << first.size();
	// Past two compactions: the token of the second page is gone.
	std::this_thread::sleep_for(std::chrono::seconds(7));
	ASSERT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "aaa-pages") == all; }));
	EXPECT_EQ(1u, m_log.count("K8s pods: the list's continue token expired from "))
	    << lines_about("continue", "error");
	EXPECT_EQ(0u, m_log.count("DELETED, Pod")) << lines_about("DELETED", "error");
	EXPECT_EQ(0u, m_log.count("connection error")) << lines_about("continue", "error");
	EXPECT_EQ(0u, m_log.count("K8S server reported")) << lines_about("continue", "error");
	// The watch follows the last page.
	make_pod("aaa-pages", "p5");
	EXPECT_TRUE(pump(*client, [&] { return names_in(state.m_pods, "aaa-pages").count("p5"); }));
	EXPECT_EQ(0u, m_thrown) << m_last_thrown;
}

} // namespace
} // namespace tvx_test::kube
