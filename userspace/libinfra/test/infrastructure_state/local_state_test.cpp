#include "features/feature_manager.h"
#include "state_fixture.h"

using namespace tvx_test;

namespace
{
class local_state_test : public state_fixture
{
protected:
	~local_state_test() override { feature_manager::instance().disable(K8S_STATE_BE_PUSH, true); }

	static tavrixproto::k8s_local_state push()
	{
		tavrixproto::k8s_local_state msg;
		auto *state = msg.mutable_local_kubernetes();
		auto *ns = state->add_namespaces()->mutable_common();
		ns->set_name("prod");
		ns->set_uid("ns-uid");
		auto *deployment = state->add_deployments()->mutable_common();
		deployment->set_name("web");
		deployment->set_uid("d");
		deployment->set_namespace_("prod");
		auto *rs = state->add_replica_sets()->mutable_common();
		rs->set_name("web-1");
		rs->set_uid("rs");
		rs->set_namespace_("prod");
		auto *parent = rs->add_parents();
		parent->set_key("k8s_deployment");
		parent->set_value("d");
		state->add_pods()->mutable_common()->set_uid("pushed-pod");
		return msg;
	}
};
} // namespace

TEST_F(local_state_test, a_push_with_the_feature_off_is_only_logged)
{
	auto state = make();
	state->process_k8s_local_state(push());
	EXPECT_TRUE(m_log.contains("Ignoring k8s state pushed from backend as feature is not enabled"));
	EXPECT_FALSE(state->store().has({"k8s_deployment", "d"}));
}
