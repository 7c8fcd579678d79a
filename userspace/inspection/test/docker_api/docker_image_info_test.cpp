/*
 * Checks how a container's image name, id, repository, tag and digest are worked out from its
 * inspect document and, with queries on, from the runtime's image documents. get_image_info reads
 * the inspect document, may send requests over the connection, and fills a docker_image_fields;
 * the tests compare those fields and the exact targets sent. parse_image_info, which merges one
 * image object into fields already set, is also called directly with odd input. The remaining
 * tests cover what may reach the log and which names may go into a request path. The host root
 * must point at the fake server before a request is made.
 */
#include "containers/docker_connection.h"
#include "containers/docker_document_text.h"
#include "containers/docker_image_info.h"

#include "fake_docker_api.h"
#include "morv_platform_scope.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

using namespace libtrovi::container_engine;
using tvx_test::fake_docker_api;

namespace
{
// The bare id, without the "sha256:" that the inspect documents below put before it; the expected
// fields have that prefix removed.
const std::string c_image_id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string c_image_doc = "/v1.24/images/" + c_image_id + "/json?digests=1";
// Asked for when the inspect document names its image by reference instead of by id: the id then
// has to be searched for in the list.
const std::string c_image_list = "/v1.24/images/json?digests=1";
// A second request, made in the cases where the reference's own repository is listed with two
// different digests and the plain image document cannot tell which one belongs to it.
const std::string c_podman_image_doc = "/v1.24/libpod/images/" + c_image_id + "/json";
// podman's answer for an image loaded as localhost/ctbusy:1.0, pushed to a
// registry and pulled back: both digests, sorted, under every name; its own
// digest of the loaded image is bd3f, the registry's 82be.
const std::string c_podman_repo_digests =
    R"({"RepoDigests":["127.0.0.1:42041/pmbusy@sha256:82be","127.0.0.1:42041/pmbusy@sha256:bd3f",)"
    R"("localhost/ctbusy@sha256:82be","localhost/ctbusy@sha256:bd3f"]})";

// Text that does not parse marks the test as failed and is shown in the message, but the function
// still returns.
Json::Value parse(const std::string &text)
{
	Json::Value root;
	std::string error;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &error)) << text;
	return root;
}

// An inspect document naming its image twice.
Json::Value inspect_document(const std::string &config_image, const std::string &image)
{
	// Config.Image holds the reference the container was created from. The top-level Image holds
	// the image's id, or in some cases below a second reference.
	Json::Value document;
	document["Config"]["Image"] = config_image;
	document["Image"] = image;
	return document;
}

// Provides a server, a connection and a container id for get_image_info, with the host root
// already moved to the server's directory.
class docker_image_info_test : public ::testing::Test
{
protected:
	docker_image_info_test() { m_platform.set_host_root(m_api.root()); }

	// Starts from empty fields, so whatever comes back was set by this one call.
	docker_image_fields get(const Json::Value &document, bool query_image_info)
	{
		docker_image_query query{m_connection, m_socket, m_container_id, query_image_info};
		docker_image_fields image;
		get_image_info(query, image, document);
		return image;
	}

	std::vector<std::string> targets() const
	{
		std::vector<std::string> out;
		for(const std::string &line : m_api.requests())
		{
			// Cuts the target out of the request line: in "GET /a HTTP/1.1" the last space is at
			// index 6, so 6 - 4 = 2 characters from index 4 give "/a".
			out.push_back(line.substr(4, line.rfind(' ') - 4));
		}
		return out;
	}

	fake_docker_api m_api;
	morv_platform_scope m_platform;
	docker_connection m_connection;
	// Initialised from m_api, which therefore has to be declared above it. The path is relative to
	// the host root, so it also fits the servers that single tests create for themselves.
	const std::string m_socket = m_api.socket_rel();
	const std::string m_container_id = "0123456789ab";
};

// One row: the two image names of the inspect document, what the server will answer, and the
// resulting fields and requests.
struct image_case
{
	std::string name;
	std::string config_image;
	std::string image;
	bool query;
	// A target that is not listed here is refused, which is how the failing requests are set up.
	std::map<std::string, std::string> answers; // target -> body
	// Filled in the order image, id, repository, tag, digest.
	docker_image_fields expected;
	// In the order sent; an empty list means that no request may go out.
	std::vector<std::string> requests;
};
} // namespace

// Walks through the sources of each field and their precedence: the reference itself, the image
// document, the podman document and the image list. A failed or unusable answer must leave what
// the inspect document already gave.
TEST_F(docker_image_info_test, image_fields_from_the_inspect_document_and_the_runtime)
{
	// The first 12 digits of the id, used as Config.Image. Such a value is no repository name, so
	// with queries on the repository comes from RepoDigests: "redis@sha256:d2" gives redis, and
	// with no tags listed the tag is latest. With queries off, the prefix itself stays as the
	// repository.
	const std::string prefix = c_image_id.substr(0, 12);
	// A tagged reference takes a digest listed for its own repository: web:1 gets none from a/x
	// and b/y, while the bare name web accepts their common d4, the number 7 between them being
	// skipped. With 82be and bd3f both listed, podman's document decides: if it names bd3f as its
	// own, the registry name gets the other, 82be, whereas a localhost name gets podman's own
	// digest. If that document is refused, the later entry wins, as 29fe does after 041f. A digest
	// inside the reference makes any request needless.
	const std::vector<image_case> cases = {
	    {"tagged reference, queries off",
	     "nginx:1.19",
	     "sha256:" + c_image_id,
	     false,
	     {},
	     {"nginx:1.19", c_image_id, "nginx", "1.19", ""},
	     {}},
	    {"tagged reference, queries on",
	     "nginx:1.19",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoDigests":["nginx@sha256:d1"],"RepoTags":["nginx:1.19"]})"}},
	     {"nginx:1.19", c_image_id, "nginx", "1.19", "sha256:d1"},
	     {c_image_doc}},
	    {"id prefix, queries on",
	     prefix,
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoDigests":["redis@sha256:d2"],"RepoTags":[]})"}},
	     {prefix, c_image_id, "redis", "latest", "sha256:d2"},
	     {c_image_doc}},
	    {"id prefix, queries off",
	     prefix,
	     "sha256:" + c_image_id,
	     false,
	     {},
	     {prefix, c_image_id, prefix, "latest", ""},
	     {}},
	    {"bare repository, the image supplies the tag",
	     "alpine",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoDigests":["alpine@sha256:d3"],"RepoTags":["alpine:3.12"]})"}},
	     {"alpine", c_image_id, "alpine", "3.12", "sha256:d3"},
	     {c_image_doc}},
	    {"bare repository, queries off",
	     "alpine",
	     "sha256:" + c_image_id,
	     false,
	     {},
	     {"alpine", c_image_id, "alpine", "latest", ""},
	     {}},
	    {"registry with a port",
	     "myregistry:5000/team/app:prod",
	     "sha256:" + c_image_id,
	     false,
	     {},
	     {"myregistry:5000/team/app:prod", c_image_id, "myregistry:5000/team/app", "prod", ""},
	     {}},
	    {"two digests of other repositories",
	     "web:1",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoDigests":["a/x@sha256:d4","b/y@sha256:d5"]})"}},
	     {"web:1", c_image_id, "web", "1", ""},
	     {c_image_doc}},
	    {"one distinct digest of other repositories, a tagged reference",
	     "web:1",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoDigests":["a/x@sha256:d4",7,"b/y@sha256:d4"]})"}},
	     {"web:1", c_image_id, "web", "1", ""},
	     {c_image_doc}},
	    {"one distinct digest of other repositories, a bare repository",
	     "web",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoDigests":["a/x@sha256:d4",7,"b/y@sha256:d4"]})"}},
	     {"web", c_image_id, "web", "latest", "sha256:d4"},
	     {c_image_doc}},
	    {"a tagged reference keeps its tag and takes its repository's digest",
	     "nginx:1.19",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"Digest":"sha256:d6","RepoDigests":["nginx@sha256:d0"],)"
	                    R"("RepoTags":["other:2","nginx:1.21","nginx:1.19"]})"}},
	     {"nginx:1.19", c_image_id, "nginx", "1.19", "sha256:d0"},
	     {c_image_doc}},
	    {"a bare repository: the first tag of the repository wins, Digest over RepoDigests",
	     "nginx",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"Digest":"sha256:d6","RepoDigests":["nginx@sha256:d0"],)"
	                    R"("RepoTags":["other:2","nginx:1.21","nginx:1.19"]})"}},
	     {"nginx", c_image_id, "nginx", "1.21", "sha256:d6"},
	     {c_image_doc}},
	    {"the second tag of an image",
	     "repo:2.0",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoDigests":[],"RepoTags":["repo:1.0","repo:2.0"]})"}},
	     {"repo:2.0", c_image_id, "repo", "2.0", ""},
	     {c_image_doc}},
	    {"a reference by digest has no tag and needs no request",
	     "repo@sha256:d9",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoTags":["repo:1.0"]})"}},
	     {"repo@sha256:d9", c_image_id, "repo", "", "sha256:d9"},
	     {}},
	    {"a repository never pushed has no digest",
	     "ctbusy:1.0",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoDigests":["127.0.0.1:15000/ctbusy@sha256:d4"],)"
	                    R"("RepoTags":["ctbusy:1.0","127.0.0.1:15000/ctbusy:1.0"]})"}},
	     {"ctbusy:1.0", c_image_id, "ctbusy", "1.0", ""},
	     {c_image_doc}},
	    {"the registry's digest follows the runtime's own",
	     "127.0.0.1:15000/ctbusy:1.0",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc,
	       R"({"RepoDigests":["127.0.0.1:15000/ctbusy@sha256:041f",)"
	       R"("localhost/ctbusy@sha256:041f","127.0.0.1:15000/ctbusy@sha256:29fe",)"
	       R"("localhost/ctbusy@sha256:29fe"]})"}},
	     {"127.0.0.1:15000/ctbusy:1.0", c_image_id, "127.0.0.1:15000/ctbusy", "1.0",
	      "sha256:29fe"},
	     {c_image_doc, c_podman_image_doc}},
	    {"podman: a registry's name takes the digest podman did not make",
	     "127.0.0.1:42041/pmbusy:1.0",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, c_podman_repo_digests},
	      {c_podman_image_doc, R"({"Id":"x","Digest":"sha256:bd3f"})"}},
	     {"127.0.0.1:42041/pmbusy:1.0", c_image_id, "127.0.0.1:42041/pmbusy", "1.0",
	      "sha256:82be"},
	     {c_image_doc, c_podman_image_doc}},
	    {"podman: a local name takes the image's own digest",
	     "localhost/ctbusy:2.0",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, c_podman_repo_digests},
	      {c_podman_image_doc, R"({"Id":"x","Digest":"sha256:82be"})"}},
	     {"localhost/ctbusy:2.0", c_image_id, "localhost/ctbusy", "2.0", "sha256:82be"},
	     {c_image_doc, c_podman_image_doc}},
	    {"a Docker Hub name listed fully qualified",
	     "nginx:1.19",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, R"({"RepoDigests":["docker.io/library/nginx@sha256:d1"]})"}},
	     {"nginx:1.19", c_image_id, "nginx", "1.19", "sha256:d1"},
	     {c_image_doc}},
	    {"tag and digest in the reference need no request",
	     "nginx:1.19@sha256:d8",
	     "sha256:" + c_image_id,
	     true,
	     {},
	     {"nginx:1.19@sha256:d8", c_image_id, "nginx", "1.19", "sha256:d8"},
	     {}},
	    {"a refused image request keeps the document's fields",
	     "nginx:1.19",
	     "sha256:" + c_image_id,
	     true,
	     {},
	     {"nginx:1.19", c_image_id, "nginx", "1.19", ""},
	     {c_image_doc}},
	    {"an image document that is not JSON keeps the document's fields",
	     "nginx:1.19",
	     "sha256:" + c_image_id,
	     true,
	     {{c_image_doc, "{\"RepoTags\":["}},
	     {"nginx:1.19", c_image_id, "nginx", "1.19", ""},
	     {c_image_doc}},
	    {"an id that would reshape the path is not fetched",
	     "nginx:1.19",
	     "sha256:abc?all=1",
	     true,
	     {},
	     {"nginx:1.19", "abc?all=1", "nginx", "1.19", ""},
	     {}},
	    {"a reference as image, found in the list",
	     "nginx",
	     "docker.io/library/nginx:1.19",
	     true,
	     {{c_image_list, R"([{"Names":["docker.io/library/nginx:1.18"],"Id":"sha256:old"},)"
	                     R"({"Names":["docker.io/library/nginx:1.19"],"Id":"sha256:abc",)"
	                     R"("RepoDigests":["docker.io/library/nginx@sha256:d7"]}])"}},
	     {"nginx", "abc", "docker.io/library/nginx", "1.19", "sha256:d7"},
	     {c_image_list}},
	    {"a reference as image, a first image without Names ends the search",
	     "nginx",
	     "docker.io/library/nginx",
	     true,
	     {{c_image_list, R"([{"Id":"sha256:old"},)"
	                     R"({"Names":["docker.io/library/nginx:latest"],"Id":"sha256:abc"}])"}},
	     {"nginx", "", "docker.io/library/nginx", "latest", ""},
	     {c_image_list}},
	    {"a reference as image, queries off",
	     "nginx",
	     "docker.io/library/nginx:1.19",
	     false,
	     {},
	     {"nginx", "", "docker.io/library/nginx", "1.19", ""},
	     {}},
	};
	// Each failure message carries the case's name, since one loop runs all the rows.
	for(const image_case &c : cases)
	{
		// A new server for each row starts with an empty request log and no answers from the row
		// before; the host root has to follow it.
		fake_docker_api api;
		m_platform.set_host_root(api.root());
		for(const auto &answer : c.answers)
		{
			api.set(answer.first, fake_docker_api::answer::json(answer.second));
		}
		// Also new for each row, so nothing held from the previous server can carry over.
		docker_connection connection;
		docker_image_query query{connection, m_socket, m_container_id, c.query};
		docker_image_fields image;
		get_image_info(query, image, inspect_document(c.config_image, c.image));

		EXPECT_EQ(image.m_image, c.expected.m_image) << c.name;
		EXPECT_EQ(image.m_imageid, c.expected.m_imageid) << c.name;
		EXPECT_EQ(image.m_imagerepo, c.expected.m_imagerepo) << c.name;
		EXPECT_EQ(image.m_imagetag, c.expected.m_imagetag) << c.name;
		EXPECT_EQ(image.m_imagedigest, c.expected.m_imagedigest) << c.name;
		std::vector<std::string> sent;
		for(const std::string &line : api.requests())
		{
			sent.push_back(line.substr(4, line.rfind(' ') - 4));
		}
		// Compares number, order and spelling of the targets, so a needless extra request fails
		// the row even when the fields are right.
		EXPECT_EQ(sent, c.requests) << c.name;
	}
}

// Inspect documents come from outside and may have any shape. Members of the wrong type must count
// as missing instead of being read.
TEST_F(docker_image_info_test, missing_and_mistyped_members_leave_the_fields_empty)
{
	// The last two are not objects at all. JsonCpp does not allow a lookup by member name on an
	// array or a number, so the type has to be checked before the first access.
	const std::vector<std::string> documents = {"{}", R"({"Config":7,"Image":[1]})",
	                                            R"({"Config":{"Image":{}},"Image":null})", "[]",
	                                            "3"};
	for(const std::string &text : documents)
	{
		const docker_image_fields image = get(parse(text), true);
		EXPECT_EQ(image.m_image, "") << text;
		EXPECT_EQ(image.m_imageid, "") << text;
		EXPECT_EQ(image.m_imagerepo, "") << text;
		// The default tag is filled in even when there is no reference it could belong to.
		EXPECT_EQ(image.m_imagetag, "latest") << text;
		EXPECT_EQ(image.m_imagedigest, "") << text;
	}
	// Queries were on for each document, but without an image id or reference there is nothing to
	// ask for. The check covers the whole loop, as get uses the fixture's server throughout.
	EXPECT_TRUE(targets().empty());
}

// Feeds parse_image_info objects without usable members. Fields set earlier from the inspect
// document have to survive.
TEST_F(docker_image_info_test, image_objects_of_odd_shape_change_nothing)
{
	// In the last object the wrong types hold plausible content: "a@b" looks like a digest entry
	// and "y:z" like a tag. Walking them without checking for an array could pick those up.
	const std::vector<std::string> objects = {
	    "null", "[]", R"({"Digest":5,"RepoDigests":"a@b","RepoTags":{"x":"y:z"}})"};
	for(const std::string &text : objects)
	{
		// Repository and tag start filled, so overwriting them would show; the digest starts
		// empty, so a value taken by mistake would show.
		docker_image_fields image{"nginx:1.19", c_image_id, "nginx", "1.19", ""};
		parse_image_info(image, parse(text));
		EXPECT_EQ(image.m_imagerepo, "nginx") << text;
		EXPECT_EQ(image.m_imagetag, "1.19") << text;
		EXPECT_EQ(image.m_imagedigest, "") << text;
	}
}

// Image documents carry the image's environment variables, which may hold passwords. Logging a
// document must mask their values, in Config and in ContainerConfig alike.
TEST_F(docker_image_info_test, the_image_environment_never_reaches_the_log)
{
	struct log_case
	{
		std::string body;
		std::string logged; // what the log shows in its place
	};
	// The first two bodies parse, so the variable's name is kept and its value becomes ***. The
	// third breaks off inside Env: there is no document in which to mask anything, so the log must
	// not quote the text, and "bytes" is looked for instead.
	const std::vector<log_case> cases = {
	    {R"({"Config":{"Env":["SECRET=hunter2","PATH=/bin"]},"RepoTags":["nginx:1.19"]})",
	     "SECRET=***"},
	    {R"({"ContainerConfig":{"Env":["SECRET=hunter2"]},"RepoTags":["nginx:1.19"]})",
	     "SECRET=***"},
	    {R"({"Config":{"Env":["SECRET=hunter2")", "bytes"},
	};
	for(const log_case &c : cases)
	{
		fake_docker_api api;
		// get uses the fixture's connection and relative socket path; moving the host root is what
		// leads it to this case's server.
		m_platform.set_host_root(api.root());
		api.set(c_image_doc, fake_docker_api::answer::json(c.body));
		trovi_log_recorder log;
		get(inspect_document("nginx:1.19", "sha256:" + c_image_id), true);
		// This check alone would also pass if nothing were logged. The next one makes sure that
		// the masked or replacement text was written exactly once.
		EXPECT_EQ(log.count("hunter2"), 0u) << c.body;
		EXPECT_EQ(log.count(c.logged), 1u) << c.body;
	}
}

// A name is put into a request path as it stands, so is_plain_api_name must refuse whatever could
// change the path's meaning.
TEST(docker_document_text, plain_names_only)
{
	struct name_case
	{
		std::string name;
		bool plain;
	};
	// Dots are accepted inside a name but not at its start, which rules out ".." as well. A slash
	// would add a path segment, a question mark would start the query, a space would end the
	// target in the request line, and %2f is an encoded slash.
	const std::vector<name_case> cases = {
	    {"0123456789ab", true}, {"web_1.prod-2", true}, {"", false},
	    {"..", false},          {"a/b", false},         {"a?b=1", false},
	    {"a b", false},         {"a%2f", false},        {".hidden", false},
	};
	for(const name_case &c : cases)
	{
		EXPECT_EQ(is_plain_api_name(c.name), c.plain) << c.name;
	}
}
