/*
 * Runs the CRI client against a fake runtime on a local socket, and its parsers against hand-made
 * messages and JSON. The fake answers from tables a test fills and keeps the last request of each
 * call, so both the answer and what was sent can be checked. The client asks for the runtime's
 * version while it is being built, so tables and timeout must be set before that. Timeout and
 * runtime type are global to the process, and tests that change them have to put them back.
 */
#include "containers/cri_interface.h"
#include "containers/cri_settings.h"
#include "fake_cri_runtime.h"
#include "proto_wire_hex.h"
#include "trovi_log_recorder.h"
#include "unix_grpc_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>

using namespace runtime::v1alpha2;
namespace cri = libtrovi::cri;

namespace
{
Json::Value parse_json(const std::string &text)
{
	Json::Value root;
	Json::CharReaderBuilder builder;
	std::string errors;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	// A parse error is reported but does not stop the test, and the caller still gets whatever
	// root holds.
	EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors))
	    << errors;
	return root;
}

// A fake runtime on a fresh socket and the settings restored after each test.
class cri_client : public ::testing::Test
{
protected:
	void TearDown() override
	{
		// Both are globals that a test may have changed, and this runs after a failed test as
		// well. Without it a short timeout would carry over into the next test.
		cri::s_cri_timeout = 1000;
		cri::s_cri_runtime_type = CT_CRI;
	}
	std::unique_ptr<cri::cri_interface> connect(const fake_cri_runtime::tables &t)
	{
		// The tables go in first because the constructor on the next line already makes a call.
		m_fake.set(t);
		return std::make_unique<cri::cri_interface>(m_server.path());
	}

	// Declared before the server, which holds pointers to it. The server is therefore destroyed
	// first and cannot call into a fake that is gone.
	fake_cri_runtime m_fake;
	// One object serves both services, and each cast picks the base class to be registered.
	unix_grpc_server m_server{{static_cast<RuntimeService::Service *>(&m_fake),
	                           static_cast<ImageService::Service *>(&m_fake)},
	                          "cri.sock"};
};

PodSandboxStatusResponse sandbox(const std::string &ip, NamespaceMode network)
{
	PodSandboxStatusResponse r;
	r.mutable_status()->mutable_network()->set_ip(ip);
	r.mutable_status()->mutable_linux()->mutable_namespaces()->mutable_options()->set_network(
	    network);
	return r;
}

Container listed(const std::string &id, const std::string &sandbox_id)
{
	Container c;
	c.set_id(id);
	c.set_pod_sandbox_id(sandbox_id);
	return c;
}
} // namespace

TEST(cri_wire, field_numbers_and_names_match_the_runtime_api)
{
	ContainerStatusRequest req;
	req.set_container_id("abc");
	req.set_verbose(true);
	// 0A is field 1 with a length (1 * 8 + 2), followed by the length 3 and "abc". 10 is field 2
	// as a varint (2 * 8 + 0), followed by 1 for true.
	EXPECT_EQ("0A 03 61 62 63 10 01", tvx_test::hex_of(req));
	EXPECT_EQ("runtime.v1alpha2.RuntimeService",
	          std::string(RuntimeService::service_full_name()));
	EXPECT_EQ("runtime.v1alpha2.ImageService", std::string(ImageService::service_full_name()));
	// In a listed container the state and creation time sit at 6 and 7.
	Container c;
	c.set_state(CONTAINER_RUNNING);
	c.set_created_at(1);
	// 6 * 8 is hex 30 and 7 * 8 is hex 38, each followed by the value 1.
	EXPECT_EQ("30 01 38 01", tvx_test::hex_of(c));
}

TEST_F(cri_client, runtime_name_gives_the_runtime_type)
{
	// The name has to match as a whole: "containerd-shim" begins like a known name but gets the
	// general type, as does an empty name.
	const struct
	{
		std::string name;
		trovi_container_type type;
	} cases[] = {{"containerd", CT_CONTAINERD},
	             {"cri-o", CT_CRIO},
	             {"containerd-shim", CT_CRI},
	             {"", CT_CRI}};
	for(const auto &c : cases)
	{
		// Starts from a type that no case expects, so that even a CT_CRI result shows the global
		// was written.
		cri::s_cri_runtime_type = CT_DOCKER;
		fake_cri_runtime::tables t;
		t.runtime_name = c.name;
		auto client = connect(t);
		EXPECT_TRUE(client->is_ok()) << c.name;
		EXPECT_EQ(c.type, client->get_cri_runtime_type()) << c.name;
		EXPECT_EQ(c.type, cri::s_cri_runtime_type) << c.name;
	}
	EXPECT_EQ("version: \"v1alpha2\"", m_fake.last("Version"));
}

TEST_F(cri_client, failed_version_check_leaves_the_client_unusable)
{
	trovi_log_recorder log;
	// Set to something other than the default so that a reset by the failed check would be
	// noticed.
	cri::s_cri_runtime_type = CT_CRIO;
	fake_cri_runtime::tables t;
	t.version_code = grpc::StatusCode::UNIMPLEMENTED;
	auto client = connect(t);
	EXPECT_FALSE(client->is_ok());
	EXPECT_EQ(CT_CRIO, cri::s_cri_runtime_type);
	EXPECT_EQ(1u, log.count("cri: CRI runtime returned an error after version check at " +
	                        m_server.path() + ": version refused"));
}

TEST(cri_client_unserved, socket_nobody_serves_fails_the_version_check)
{
	tvx_test::temp_dir dir("crn");
	// Shortened only while the client is built, as the version check runs there. This test has no
	// fixture to restore the value, so it is done by hand before the check that may fail.
	cri::s_cri_timeout = 200;
	cri::cri_interface client(dir.path() + "/none.sock");
	cri::s_cri_timeout = 1000;
	EXPECT_FALSE(client.is_ok());
}

TEST_F(cri_client, status_call_is_verbose_and_bounded_by_its_deadline)
{
	fake_cri_runtime::tables t;
	t.statuses["abc"].mutable_status()->set_id("abc");
	auto client = connect(t);
	ContainerStatusResponse resp;
	ASSERT_TRUE(client->get_container_status("abc", resp).ok());
	EXPECT_EQ("abc", resp.status().id());
	EXPECT_EQ("container_id: \"abc\" verbose: true", m_fake.last("ContainerStatus"));
	EXPECT_EQ(grpc::StatusCode::NOT_FOUND,
	          client->get_container_status("zzz", resp).error_code());

	// The delay of 400 ms is well beyond the 50 ms allowed. Both are set after connect, so the
	// version check ran under the normal timeout. The client already exists, so the new timeout
	// counts only because it is read for each call.
	m_fake.edit().delay_ms = 400;
	cri::s_cri_timeout = 50;
	EXPECT_EQ(grpc::StatusCode::DEADLINE_EXCEEDED,
	          client->get_container_status("abc", resp).error_code());
	EXPECT_FALSE(client->is_pod_sandbox("abc"));
}

TEST_F(cri_client, sandbox_and_container_ip)
{
	const struct
	{
		std::string ip;
		NamespaceMode network;
		uint32_t host_order;
	} cases[] = {{"10.1.2.3", NAMESPACE_POD, 0x0A010203u},
	             {"10.1.2.3", NAMESPACE_NODE, 0},
	             {"fd00::1", NAMESPACE_POD, 0},
	             {"", NAMESPACE_POD, 0},
	             {"10.1.2", NAMESPACE_POD, 0}};
	for(const auto &c : cases)
	{
		fake_cri_runtime::tables t;
		t.sandboxes["pod1"] = sandbox(c.ip, c.network);
		t.containers = {listed("abc", "pod1")};
		auto client = connect(t);
		EXPECT_TRUE(client->is_pod_sandbox("pod1"));
		// The two calls differ in byte order: the container's address comes in host order, the
		// sandbox's in network order. A caller that swaps one for the other gets the bytes
		// reversed on a little-endian machine.
		EXPECT_EQ(c.host_order, client->get_container_ip("abc")) << c.ip;
		EXPECT_EQ(htonl(c.host_order), client->get_pod_sandbox_ip("pod1")) << c.ip;
	}
	EXPECT_EQ("filter { id: \"abc\" }", m_fake.last("ListContainers"));
}

TEST_F(cri_client, container_ip_needs_exactly_one_listed_container)
{
	// "abcd" begins with the id asked for, so two entries come back. The client gives up then and
	// does not pick the one that is equal.
	const struct
	{
		std::vector<Container> listed;
		std::string warning;
	} cases[] = {{{}, "Container id abc not in list from CRI"},
	             {{listed("abc", "pod1"), listed("abcd", "pod1")},
	              "Container id abc matches more than once in list from CRI"}};
	for(const auto &c : cases)
	{
		trovi_log_recorder log;
		fake_cri_runtime::tables t;
		t.sandboxes["pod1"] = sandbox("10.1.2.3", NAMESPACE_POD);
		t.containers = c.listed;
		auto client = connect(t);
		EXPECT_EQ(0u, client->get_container_ip("abc"));
		EXPECT_EQ(1u, log.count(c.warning));
		// The sandbox is in the tables with a usable address, so a count of 0 shows that the
		// client stopped at the list.
		EXPECT_EQ(0u, m_fake.count("PodSandboxStatus"));
	}
}

// The image of the status's reference comes from the runtime's status of
// that one image (one call: its id and its repositories' digests), also
// where the node holds more images; an unknown reference has none.
TEST_F(cri_client, image_of_the_reference_from_its_image_status)
{
	Image a;
	a.set_id("sha256:aaa");
	a.add_repo_tags("docker.io/library/nginx:1.25");
	a.add_repo_digests("docker.io/library/nginx@sha256:ddd");
	Image b;
	b.set_id("sha256:bbb");
	b.add_repo_tags("docker.io/library/redis:7");
	// The first reference is found by a repository digest and the second by the image's id. As two
	// images are held, a client that took the first one would fail on "sha256:bbb".
	const struct
	{
		std::string reference;
		std::string id;
		std::string warning;
	} cases[] = {{"docker.io/library/nginx@sha256:ddd", "sha256:aaa", ""},
	             {"sha256:bbb", "sha256:bbb", ""},
	             {"docker.io/library/httpd:2", "",
	              "Image ref docker.io/library/httpd:2: no image status from CRI"}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.reference);
		trovi_log_recorder log;
		fake_cri_runtime::tables t;
		t.images = {a, b};
		auto client = connect(t);
		Image image;
		EXPECT_EQ(!c.id.empty(), client->get_image(c.reference, image));
		EXPECT_EQ(c.id, image.id());
		if(!c.warning.empty())
		{
			EXPECT_EQ(1u, log.count(c.warning));
		}
		EXPECT_EQ("image { image: \"" + c.reference + "\" }", m_fake.last("ImageStatus"));
	}
}

TEST_F(cri_client, image_fields_from_reference_and_spec_image)
{
	const std::string d = "sha256:" + std::string(64, 'e');
	const std::string f = "sha256:" + std::string(64, 'f');
	// Repository and tag follow the spec image. The digest is the spec's own where it has one: in
	// the fourth case the reference ends in e's, the spec in a's, and the a's win. Otherwise the
	// reference's digest is used, provided both name the same repository. The image id is filled
	// only when the reference is a bare digest, and loses its "sha256:" prefix.
	const struct
	{
		std::string ref, spec;
		std::string repo, tag, image, digest, imageid;
	} cases[] = {
	    // An image never pushed: the runtime's reference is its id, no digest.
	    {d, "nginx:1.19", "nginx", "1.19", "nginx:1.19", "", std::string(64, 'e')},
	    // A status naming the image by id names no repository.
	    {d, f, "", "", f, "", std::string(64, 'e')},
	    // The first reference of the image is another repository's.
	    {"other/repo@" + d, "nginx:2.0", "nginx", "2.0", "nginx:2.0", "", ""},
	    {"nginx@" + d, "nginx@sha256:" + std::string(64, 'a'), "nginx", "",
	     "nginx@sha256:" + std::string(64, 'a'), "sha256:" + std::string(64, 'a'), ""},
	    {"docker.io/library/nginx@" + d, "docker.io/library/nginx:1.19",
	     "docker.io/library/nginx", "1.19", "docker.io/library/nginx:1.19", d, ""},
	    // No tag named and no digest: "latest", as the Docker engine has it.
	    {"docker.io/library/nginx@" + d, "docker.io/library/nginx", "docker.io/library/nginx",
	     "latest", "docker.io/library/nginx", d, ""},
	    {"nginx:1.19", "nginx:1.19", "nginx", "1.19", "nginx:1.19", "", ""},
	};
	// The parsers get all they need as arguments, so empty tables will do and one client serves
	// all cases.
	auto client = connect({});
	for(const auto &c : cases)
	{
		ContainerStatus status;
		status.set_image_ref(c.ref);
		status.mutable_image()->set_image(c.spec);
		trovi_container_info info;
		EXPECT_TRUE(client->parse_cri_image(status, info));
		EXPECT_EQ(c.repo, info.m_imagerepo) << c.ref;
		EXPECT_EQ(c.tag, info.m_imagetag) << c.ref;
		EXPECT_EQ(c.image, info.m_image) << c.ref;
		EXPECT_EQ(c.digest, info.m_imagedigest) << c.ref;
		EXPECT_EQ(c.imageid, info.m_imageid) << c.ref;
	}
}

// The reference the container was created from wins over the status's first
// tag; its digest is only its own repository's.
TEST_F(cri_client, image_fields_of_the_reference_the_container_was_created_from)
{
	const std::string d = "sha256:" + std::string(64, 'e');
	const struct
	{
		std::string status_name, status_ref, json;
		std::string repo, tag, digest, imageid;
	} cases[] = {
	    {"127.0.0.1:5000/ctbusy:1.0", "127.0.0.1:5000/ctbusy@" + d,
	     R"({"config":{"image":{"image":"localhost/ctbusy:1.0"}}})", "localhost/ctbusy", "1.0",
	     "", ""},
	    {"127.0.0.1:5000/ctbusy:1.0", "127.0.0.1:5000/ctbusy@" + d,
	     R"({"config":{"image":{"image":"127.0.0.1:5000/ctbusy:2.0"}}})",
	     "127.0.0.1:5000/ctbusy", "2.0", d, ""},
	    {"docker.io/library/ctbusy:1.0", "docker.io/library/ctbusy@" + d,
	     R"({"config":{"image":{"image":"ctbusy"}}})", "ctbusy", "latest", d, ""},
	    // The runtime's annotation names the image by its first tag: the
	    // reference the container was created with wins.
	    {"127.0.0.1:5000/ctbusy:1.0", "127.0.0.1:5000/ctbusy@" + d,
	     R"({"config":{"image":{"image":"localhost/ctbusy:1.0"}},"runtimeSpec":{"annotations":)"
	     R"({"io.kubernetes.cri.image-name":"127.0.0.1:5000/ctbusy:1.0"}}})",
	     "localhost/ctbusy", "1.0", "", ""},
	    // Created by id: the annotation names the image.
	    {"a/b:1", d,
	     R"({"config":{"image":{"image":"sha256:)" + std::string(64, 'f') +
	         R"("}},"runtimeSpec":{"annotations":{"io.kubernetes.cri.image-name":"team/app:prod"}}})",
	     "team/app", "prod", "", std::string(64, 'e')},
	    // Created by id, as the kubelet creates them: the status's name stays.
	    {"a/b:1", "a/b@" + d,
	     R"({"config":{"image":{"image":"sha256:)" + std::string(64, 'f') + R"("}}})", "a/b",
	     "1", d, std::string(64, 'f')},
	};
	auto client = connect({});
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.json);
		ContainerStatus status;
		status.set_image_ref(c.status_ref);
		status.mutable_image()->set_image(c.status_name);
		trovi_container_info info;
		// The order matters: the first call fills the record from the status, and the second
		// corrects that same record from the JSON.
		EXPECT_TRUE(client->parse_cri_image(status, info));
		EXPECT_TRUE(client->parse_cri_json_image(parse_json(c.json), info));
		EXPECT_EQ(c.repo, info.m_imagerepo);
		EXPECT_EQ(c.tag, info.m_imagetag);
		EXPECT_EQ(c.digest, info.m_imagedigest);
		EXPECT_EQ(c.imageid, info.m_imageid);
	}
}

// The list entry of the image completes the id and gives the digest of the
// container's own repository, none of another.
TEST_F(cri_client, image_list_entry_completes_id_and_own_digest)
{
	const std::string d = "sha256:" + std::string(64, 'd');
	Image image;
	image.set_id("sha256:" + std::string(64, 'c'));
	image.add_repo_digests("127.0.0.1:5000/ctbusy@sha256:" + std::string(64, 'a'));
	image.add_repo_digests("docker.io/library/ctbusy@" + d);
	// "ctbusy" and its full Docker form both get d, although another repository's digest stands
	// first in the image. "localhost/ctbusy" shares only the last part of the name and gets none.
	// The id loses its "sha256:" prefix while the digest keeps it.
	const struct
	{
		std::string repo, digest;
	} cases[] = {{"ctbusy", d}, {"localhost/ctbusy", ""}, {"docker.io/library/ctbusy", d}};
	auto client = connect({});
	for(const auto &c : cases)
	{
		trovi_container_info info;
		info.m_imagerepo = c.repo;
		client->complete_cri_image(image, info);
		EXPECT_EQ(info.m_imageid, std::string(64, 'c')) << c.repo;
		EXPECT_EQ(info.m_imagedigest, c.digest) << c.repo;
	}
}

TEST_F(cri_client, mounts_keep_order_access_and_propagation)
{
	ContainerStatus status;
	// The 7 is outside the enum. Such a number can arrive from a runtime, as proto3 keeps unknown
	// enum values, and it must give a text rather than fail.
	const struct
	{
		bool readonly;
		int propagation;
		std::string text;
	} cases[] = {{true, PROPAGATION_BIDIRECTIONAL, "rshared"},
	             {false, PROPAGATION_PRIVATE, "private"},
	             {false, PROPAGATION_HOST_TO_CONTAINER, "rslave"},
	             {true, 7, "unknown"}};
	for(size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
	{
		Mount *m = status.add_mounts();
		m->set_host_path("/host/" + std::to_string(i));
		m->set_container_path("/in/" + std::to_string(i));
		m->set_readonly(cases[i].readonly);
		m->set_propagation(static_cast<MountPropagation>(cases[i].propagation));
	}
	auto client = connect({});
	trovi_container_info info;
	EXPECT_TRUE(client->parse_cri_mounts(status, info));
	ASSERT_EQ(4u, info.m_mounts.size());
	for(size_t i = 0; i < info.m_mounts.size(); ++i)
	{
		EXPECT_EQ("/host/" + std::to_string(i), info.m_mounts[i].m_source);
		EXPECT_EQ("/in/" + std::to_string(i), info.m_mounts[i].m_dest);
		EXPECT_EQ("", info.m_mounts[i].m_mode);
		// The message says read-only and the record says writable, so the flag is turned round.
		EXPECT_EQ(!cases[i].readonly, info.m_mounts[i].m_rdwr);
		EXPECT_EQ(cases[i].text, info.m_mounts[i].m_propagation);
	}
}

TEST_F(cri_client, environment_skips_entries_that_are_not_text)
{
	auto client = connect({});
	trovi_container_info info;
	// B has a number as its value, the third entry has no key, and "C=3" is no object, so these
	// are skipped without failing the call. D is kept because an empty value is still text.
	EXPECT_TRUE(client->parse_cri_env(
	    parse_json(R"({"config":{"envs":[{"key":"A","value":"1"},{"key":"B","value":2},)"
	               R"({"value":"x"},"C=3",{"key":"D","value":""}]}})"),
	    info));
	EXPECT_EQ((std::vector<std::string>{"A=1", "D="}), info.m_env);
	// Here the container of the entries has the wrong type, an object and then an array for
	// "config", and that does fail the call.
	EXPECT_FALSE(client->parse_cri_env(parse_json(R"({"config":{"envs":{}}})"), info));
	EXPECT_FALSE(client->parse_cri_env(parse_json(R"({"config":[]})"), info));
}

TEST_F(cri_client, image_id_and_user_from_the_description)
{
	auto client = connect({});
	// A uid counts only as a number: 42 gives "42", while the text "42" fails and leaves the
	// "<NA>" default. For the image, a text without "sha256:" succeeds but sets no id, and a
	// number such as 7 fails.
	const struct
	{
		std::string json;
		bool image_ok;
		std::string imageid;
		bool user_ok;
		std::string user;
	} cases[] = {
	    {R"({"config":{"image":{"image":"sha256:abc"}},"runtimeSpec":{"process":{"user":{"uid":42}}}})",
	     true, "abc", true, "42"},
	    // A reference, not an id: the id comes from the image.
	    {R"({"config":{"image":{"image":"abc"}},"runtimeSpec":{"process":{"user":{"uid":"42"}}}})",
	     true, "", false, "<NA>"},
	    {R"({"config":{"image":{"image":"127.0.0.1:5000/ctbusy:1.0"}}})", true, "", false,
	     "<NA>"},
	    {R"({"config":{"image":{"image":7}},"runtimeSpec":{"process":{}}})", false, "", false,
	     "<NA>"},
	};
	for(const auto &c : cases)
	{
		trovi_container_info info;
		Json::Value root = parse_json(c.json);
		EXPECT_EQ(c.image_ok, client->parse_cri_json_image(root, info)) << c.json;
		EXPECT_EQ(c.imageid, info.m_imageid) << c.json;
		EXPECT_EQ(c.user_ok, client->parse_cri_user_info(root, info)) << c.json;
		EXPECT_EQ(c.user, info.m_container_user) << c.json;
	}
}

TEST_F(cri_client, limits_and_privilege_from_the_description)
{
	auto client = connect({});
	// Swap follows memory only if a memory section exists: an empty one gives 123 and a limit of
	// 4096 gives 4096, while no section leaves 0. A "privileged" of 1 is no boolean, so the search
	// goes on to the true under "config". The false of the second such case is a boolean and ends
	// the search before the outer true.
	const struct
	{
		std::string json;
		bool ok;
		int64_t memory, swap, shares, quota;
		int32_t cpus;
		bool privileged;
	} cases[] = {
	    // No Linux section: nothing read.
	    {R"({"privileged":true})", false, 123, 0, 1024, 0, 0, false},
	    // Memory without a limit: the swap limit repeats the record's memory limit.
	    {R"({"runtimeSpec":{"linux":{"resources":{"memory":{}}}}})", true, 123, 123, 1024, 0, 0,
	     false},
	    {R"({"runtimeSpec":{"linux":{"resources":{"memory":{"limit":4096},)"
	     R"("cpu":{"shares":512,"quota":50000,"cpuset_cpu_count":2}}}}})",
	     true, 4096, 4096, 512, 50000, 2, false},
	    // The first boolean found wins, inner to outer.
	    {R"({"runtimeSpec":{"linux":{"security_context":{"privileged":false}}},"privileged":true})",
	     true, 123, 0, 1024, 0, 0, false},
	    {R"({"runtimeSpec":{"linux":{"security_context":{"privileged":1}}},)"
	     R"("config":{"linux":{"security_context":{"privileged":true}}}})",
	     true, 123, 0, 1024, 0, 0, true},
	    {R"({"runtimeSpec":{"linux":{}},"privileged":true})", true, 123, 0, 1024, 0, 0, true},
	};
	for(const auto &c : cases)
	{
		trovi_container_info info;
		// A value no input contains, which shows whether the limit was left alone or copied into
		// the swap limit.
		info.m_memory_limit = 123;
		EXPECT_EQ(c.ok, client->parse_cri_ext_container_info(parse_json(c.json), info))
		    << c.json;
		EXPECT_EQ(c.memory, info.m_memory_limit) << c.json;
		EXPECT_EQ(c.swap, info.m_swap_limit) << c.json;
		EXPECT_EQ(c.shares, info.m_cpu_shares) << c.json;
		EXPECT_EQ(c.quota, info.m_cpu_quota) << c.json;
		// None of the inputs names a period, so the record's default has to survive in each case.
		EXPECT_EQ(100000, info.m_cpu_period) << c.json;
		EXPECT_EQ(c.cpus, info.m_cpuset_cpu_count) << c.json;
		EXPECT_EQ(c.privileged, info.m_privileged) << c.json;
	}
}

TEST(cri_json, walk_down_and_numbers)
{
	Json::Value root = parse_json(R"({"a":{"b":{"c":5,"s":"x","big":1e30}},"n":[]})");
	const Json::Value *out = nullptr;
	EXPECT_TRUE(cri::walk_down_json(root, &out, "a", "b", "c"));
	EXPECT_EQ(5, out->asInt());
	const Json::Value *kept = out;
	// "a" is found before "x" fails, yet out must not move to the part reached so far. Callers can
	// rely on the old pointer after a false result.
	EXPECT_FALSE(cri::walk_down_json(root, &out, "a", "x", "c"));
	// "n" is an array. JsonCpp throws when an array is indexed by a name, so the walk has to see
	// the type first and return false.
	EXPECT_FALSE(cri::walk_down_json(root, &out, "n", "c"));
	EXPECT_EQ(kept, out);

	const Json::Value &b = root["a"]["b"];
	int64_t n64 = -1;
	int32_t n32 = -1;
	EXPECT_TRUE(cri::set_numeric_64(b, "c", n64));
	EXPECT_TRUE(cri::set_numeric_32(b, "c", n32));
	EXPECT_EQ(5, n64);
	EXPECT_EQ(5, n32);
	// Text and a missing member both return false and leave the number from before in place.
	EXPECT_FALSE(cri::set_numeric_64(b, "s", n64));
	EXPECT_FALSE(cri::set_numeric_32(b, "missing", n32));
	EXPECT_EQ(5, n64);
	// Beyond the integer range the reader throws; the engine fails the lookup.
	EXPECT_THROW(cri::set_numeric_64(b, "big", n64), Json::LogicError);
}
