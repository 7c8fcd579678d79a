// The CRI engine against Debian's containerd, started by this program with its
// CRI plugin: a pod sandbox and containers made over the CRI as a kubelet
// makes them, with planted secrets and awkward values in their environment.
#include "busybox_image.h"
#include "containerd_cri.h"
#include "event_builder.h"
#include "event_types.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"
#include "real_runtime_threads.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace tvx_test::runtimes;

namespace
{
const std::string c_cri_env_secret = "cri-env-secret-5d1e";
const std::string c_after_bracket = "after-bracket-secret";
const std::string c_big_value(120000, 'v');
// The pod's own labels, as the kubelet copies them from the pod's metadata.
const std::map<std::string, std::string> c_pod_labels = {{"tier", "front"},
                                                         {"app.kubernetes.io/name", "shop"}};

// A registry's repository the image has a name and a digest of, as if pulled
// from there; nothing is pulled.
const std::string c_registry_repository = "127.0.0.1:5000/ctbusy";

struct cri_objects
{
	std::string error;
	std::string pod, web, big;
	std::string manifest_digest; // of every name of the busybox image
	// Containers of other names of the image: a local name, another
	// repository's tag, the registry's digest and the registry's tag.
	std::map<std::string, std::string> by_reference;
};

// Gives the image more names, the registry's digest among them, and makes a
// container of each reference.
void add_image_name_containers(containerd_cri &cri, cri_objects &o)
{
	o.manifest_digest = cri.manifest_digest("docker.io/library/ctbusy:1.0");
	if(o.manifest_digest.empty())
	{
		o.error = "ctr lists no digest of the busybox image";
		return;
	}
	const std::string by_digest = c_registry_repository + "@" + o.manifest_digest;
	const std::string tagged = c_registry_repository + ":1.0";
	for(const std::string &name : {std::string("localhost/ctbusy:1.0"),
	                               std::string("docker.io/team/ctapp:prod"), by_digest, tagged})
	{
		const command_result r =
		    cri.ctr({"images", "tag", "docker.io/library/ctbusy:1.0", name});
		if(r.status != 0)
		{
			o.error = "ctr images tag " + name + " failed: " + r.err;
			return;
		}
	}
	int n = 0;
	for(const std::string &reference :
	    {std::string("localhost/ctbusy:1.0"), std::string("docker.io/team/ctapp:prod"),
	     by_digest, tagged})
	{
		cri_container_spec spec;
		spec.name = "cri-ref-" + std::to_string(n++);
		spec.image = reference;
		o.by_reference[reference] = cri.run_container(o.pod, spec, &o.error);
		if(o.by_reference[reference].empty())
		{
			return;
		}
	}
}

const cri_objects &cri_suite()
{
	static const cri_objects made = []
	{
		cri_objects o;
		containerd_cri &cri = containerd_cri::shared();
		if(!cri.ready())
		{
			o.error = cri.error();
			return o;
		}
		o.pod = cri.run_pod("tvx-pod", &o.error, c_pod_labels);
		if(o.pod.empty())
		{
			return o;
		}
		cri_container_spec web;
		web.name = "cri-web";
		web.env = {{"DB_PASSWORD", c_cri_env_secret},
		           {"PLAIN", "x]y"},
		           {"API_TOKEN", c_after_bracket},
		           {"MESOS_TASK_ID", "cri.1"}};
		web.labels = {{"app", "web"}};
		web.cpuset_cpus = "0-1";
		web.memory_limit = 64 << 20;
		o.web = cri.run_container(o.pod, web, &o.error);
		cri_container_spec big;
		big.name = "cri-big";
		big.env = {{"PLAIN", "x]y"}, {"BIG", c_big_value}};
		if(!o.web.empty())
		{
			o.big = cri.run_container(o.pod, big, &o.error);
		}
		if(!o.big.empty())
		{
			add_image_name_containers(cri, o);
		}
		return o;
	}();
	return made;
}

class cri_runtime : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if(!cri_suite().error.empty())
		{
			GTEST_SKIP() << cri_suite().error;
		}
	}
	static std::shared_ptr<const trovi_container_info> lookup(const std::string &id)
	{
		engines_on_real_host host(engine_mask(CT_CRI, CT_CONTAINERD));
		trovi_threadinfo tinfo(&host.inspector());
		return host.resolve(containerd_cri::shared().task_pid(id), tinfo);
	}
};

TEST_F(cri_runtime, container_record_of_the_runtime)
{
	const auto info = lookup(cri_suite().web);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_type, CT_CONTAINERD);
	EXPECT_EQ(info->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_EQ(info->m_full_id, cri_suite().web);
	EXPECT_EQ(info->m_name, "cri-web");
	EXPECT_FALSE(info->m_is_pod_sandbox);
	EXPECT_EQ(info->m_labels.at("app"), "web");
	EXPECT_EQ(info->m_memory_limit, 64 << 20);
	EXPECT_NE(std::find(info->m_env.begin(), info->m_env.end(), "PLAIN=x]y"),
	          info->m_env.end());

	const auto pod = lookup(cri_suite().pod);
	ASSERT_NE(pod, nullptr);
	EXPECT_EQ(pod->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_TRUE(pod->m_is_pod_sandbox);
}

// containerd gives the cpuset as the list of the runtime spec, never a count.
TEST_F(cri_runtime, cpuset_count_from_the_runtime_specs_cpu_list)
{
	const auto info = lookup(cri_suite().web);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_cpuset_cpu_count, 2);
}

TEST_F(cri_runtime, mesos_task_id_of_the_environment_is_kept)
{
	const auto info = lookup(cri_suite().web);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_mesos_task_id, "cri.1");
}

// The masking of the info document in the debug line must not end the
// environment at the first "]" of a value.
TEST_F(cri_runtime, environment_at_debug_keeps_every_secret_out_of_the_log)
{
	trovi_log_recorder log;
	const auto info = lookup(cri_suite().web);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_name, "cri-web");
	EXPECT_GE(log.count("will parse info json"), 1u);
	EXPECT_EQ(log.count(c_after_bracket), 0u) << first_line_with(log, c_after_bracket);
	EXPECT_EQ(log.count(c_cri_env_secret), 0u) << first_line_with(log, c_cri_env_secret);
}

TEST_F(cri_runtime, very_long_environment_value_at_debug)
{
	trovi_log_recorder log;
	const auto info = lookup(cri_suite().big);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_NE(std::find(info->m_env.begin(), info->m_env.end(), "BIG=" + c_big_value),
	          info->m_env.end());
	EXPECT_EQ(log.count(c_big_value.substr(0, 1000)), 0u);
}
// The text of a field for an event of the thread, as a filter or an output
// format reads it.
std::string field_text(trovi &inspector, const std::string &name, int64_t tid)
{
	trovi_filter_check_list list;
	std::unique_ptr<trovi_filter_check> check(
	    list.new_filter_check_from_fldname(name, &inspector, true));
	if(check == nullptr)
	{
		return "<no check>";
	}
	check->parse_field_name(name.c_str(), true, true);
	built_event record = build_event(CHDIR_EXIT, 5000, tid, 0, int64_t(0), "/");
	trovi_evt evt(&inspector);
	evt.bind(record.header(), 0, 1);
	const char *text = check->tostring(&evt);
	return text == nullptr ? "<no value>" : text;
}

// The kubelet gives a pod's labels to its sandbox alone; every container of
// the pod reads them through the sandbox.
TEST_F(cri_runtime, pod_labels_reach_the_sandbox_and_the_pods_containers)
{
	engines_on_real_host host(engine_mask(CT_CRI, CT_CONTAINERD));
	trovi_threadinfo sandbox_thread(&host.inspector());
	const auto pod =
	    host.resolve(containerd_cri::shared().task_pid(cri_suite().pod), sandbox_thread);
	ASSERT_NE(pod, nullptr);
	EXPECT_TRUE(pod->m_is_pod_sandbox);
	EXPECT_EQ(pod->m_full_id, cri_suite().pod);
	EXPECT_EQ(pod->m_name, "tvx-pod");
	for(const auto &[key, value] : c_pod_labels)
	{
		const auto label = pod->m_labels.find(key);
		ASSERT_NE(label, pod->m_labels.end()) << key;
		EXPECT_EQ(label->second, value);
	}

	auto *thread = new trovi_threadinfo(&host.inspector());
	const auto web = host.resolve(containerd_cri::shared().task_pid(cri_suite().web), *thread);
	ASSERT_NE(web, nullptr);
	// The container's labels are the runtime's; its pod is named apart.
	EXPECT_EQ(web->m_labels.count("io.kubernetes.sandbox.id"), 0u);
	EXPECT_EQ(web->m_pod_sandbox_id, cri_suite().pod);
	const int64_t tid = thread->m_tid;
	ASSERT_TRUE(host.inspector().add_thread(thread));
	const struct
	{
		std::string field, text;
	} rows[] = {
	    {"k8s.pod.label.tier", "front"},
	    {"k8s.pod.label.app.kubernetes.io/name", "shop"},
	    {"k8s.pod.labels", "app.kubernetes.io/name:shop, tier:front"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(field_text(host.inspector(), r.field, tid), r.text) << r.field;
	}
}

// Repository and tag are those of the reference the container was created
// from, the digest only its repository's own, the id the image's whatever
// the reference.
TEST_F(cri_runtime, image_fields_of_the_reference_the_container_was_created_from)
{
	const std::string digest = cri_suite().manifest_digest;
	const struct
	{
		std::string reference, repository, tag, digest;
	} cases[] = {
	    {"localhost/ctbusy:1.0", "localhost/ctbusy", "1.0", ""},
	    {"docker.io/team/ctapp:prod", "docker.io/team/ctapp", "prod", ""},
	    {c_registry_repository + "@" + digest, c_registry_repository, "", digest},
	    {c_registry_repository + ":1.0", c_registry_repository, "1.0", digest},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.reference);
		const auto info = lookup(cri_suite().by_reference.at(c.reference));
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
		EXPECT_EQ(info->m_imagerepo, c.repository);
		EXPECT_EQ(info->m_imagetag, c.tag);
		EXPECT_EQ(info->m_imagedigest, c.digest);
		EXPECT_EQ(info->m_imageid, shared_busybox_image().id);
	}
}
} // namespace
