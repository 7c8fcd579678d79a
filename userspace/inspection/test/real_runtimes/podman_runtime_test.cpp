// The podman engine against Debian's podman, its API service started by this
// program, with the cgroupfs manager a machine without systemd uses.
#include "loopback_registry.h"
#include "podman_service.h"
#include "real_runtime_threads.h"

#include <gtest/gtest.h>

using namespace tvx_test::runtimes;

namespace
{
struct podman_containers
{
	std::string error;
	std::string registry_digest; // of <registry>/pmbusy:1.0
};

std::string podman_repository()
{
	return loopback_registry::shared().address() + "/pmbusy";
}

const podman_containers &podman_suite()
{
	static const podman_containers made = []
	{
		podman_containers c;
		podman_service &p = podman_service::shared();
		if(!p.ready())
		{
			c.error = p.error();
			return c;
		}
		if(!loopback_registry::shared().ready())
		{
			c.error = loopback_registry::shared().error();
			return c;
		}
		// Pushed and pulled back: podman keeps its own digest of the loaded
		// image beside the registry's.
		const std::string pushed = podman_repository() + ":1.0";
		for(const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
		        {"tag", "ctbusy:1.0", "ctbusy:2.0"},
		        {"tag", "ctbusy:1.0", pushed},
		        {"push", "--tls-verify=false", pushed},
		        {"pull", "--tls-verify=false", pushed},
		        {"run", "-d", "--name", "pm-web", "ctbusy:2.0"},
		        {"run", "-d", "--name", "pm-reg", pushed},
		        {"pod", "create", "--name", "pm-pod", "--network", "host", "--infra-image",
		         "ctbusy:1.0", "--infra-name", "pm-pod-infra"},
		        {"run", "-d", "--pod", "pm-pod", "--name", "pm-in-pod", "ctbusy:1.0"},
		        {"pod", "create", "--name", "pm-pod-cg", "--network", "host",
		         "--infra-image", "ctbusy:1.0", "--infra-name", "pm-pod-cg-infra",
		         "--cgroup-parent", "/tvx-pods"},
		        {"pod", "start", "pm-pod-cg"}})
		{
			const command_result r = p.cli(step);
			if(r.status != 0)
			{
				c.error = "podman " + step[0] + " failed: " + r.err;
				return c;
			}
		}
		c.registry_digest = loopback_registry::shared().digest_of("pmbusy", "1.0");
		return c;
	}();
	return made;
}

class podman_runtime : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if(!podman_suite().error.empty())
		{
			GTEST_SKIP() << podman_suite().error;
		}
	}
	static std::shared_ptr<const trovi_container_info> lookup(const std::string &name)
	{
		engines_on_real_host host(engine_mask(CT_PODMAN, CT_DOCKER));
		trovi_threadinfo tinfo(&host.inspector());
		return host.resolve(podman_service::shared().container_pid(name), tinfo);
	}
};

// Without systemd podman puts a container under /libpod_parent/libpod-<id>.
TEST_F(podman_runtime, container_of_the_cgroupfs_layout_is_recognised)
{
	const auto info = lookup("pm-web");
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_type, CT_PODMAN);
	EXPECT_EQ(info->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_EQ(info->m_full_id, podman_service::shared().container_id("pm-web"));
	EXPECT_EQ(info->m_name, "pm-web");
}

TEST_F(podman_runtime, image_tag_of_the_containers_own_reference)
{
	const struct
	{
		std::string container, tag;
	} cases[] = {{"pm-web", "2.0"}, {"pm-reg", "1.0"}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.container);
		const auto info = lookup(c.container);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->m_imagetag, c.tag);
	}
}

// podman keeps its own digest of a loaded image beside the registry's and
// lists both, sorted, for every name of the image. A container of a local
// name has the digest podman gives it; one of the registry's name has the
// registry's.
TEST_F(podman_runtime, image_digest_of_the_registry_the_container_names)
{
	ASSERT_FALSE(podman_suite().registry_digest.empty());
	const command_result own =
	    podman_service::shared().cli({"inspect", "-f", "{{.ImageDigest}}", "pm-web"});
	ASSERT_EQ(own.status, 0) << own.err;
	const struct
	{
		std::string container, digest;
	} cases[] = {
	    {"pm-web", own.out.substr(0, own.out.find('\n'))},
	    {"pm-reg", podman_suite().registry_digest},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.container + " of an image with the digests " +
		             podman_service::shared()
		                 .cli({"image", "inspect", "--format", "{{json .RepoDigests}}",
		                       podman_service::shared().container_image(c.container)})
		                 .out);
		const auto info = lookup(c.container);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->m_imagedigest, c.digest);
	}
}

// The infra container holds a pod's namespaces, as a Kubernetes pod's sandbox
// does, whatever cgroup parent its pod was given; the pod's other containers
// are none.
TEST_F(podman_runtime, infra_container_of_a_pod_is_its_sandbox)
{
	const struct
	{
		std::string container;
		bool sandbox;
	} cases[] = {{"pm-pod-infra", true},
	             {"pm-in-pod", false},
	             {"pm-web", false},
	             {"pm-pod-cg-infra", true}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.container);
		const auto info = lookup(c.container);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
		EXPECT_EQ(info->m_name, c.container);
		EXPECT_EQ(info->m_is_pod_sandbox, c.sandbox);
	}
}
} // namespace
