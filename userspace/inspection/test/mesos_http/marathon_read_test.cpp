// A Marathon answer read through its connection (cut into runs of apps and
// kept only as far as the state reads it) gives the state the same records
// and capture texts as the whole document parsed at once.
#include "mesos/marathon_app_runs.h"
#include "mesos/marathon_document_reader.h"
#include "mesos/marathon_http.h"
#include "mesos/mesos_collector.h"
#include "mesos/mesos_component.h"
#include "mesos/mesos_http.h"
#include "mesos/mesos_state.h"

#include "fake_k8s_api.h"
#include "recording_mesos_owner.h"
#include "trovi_log_recorder.h"

#include <json/value.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

// Named: the test programs are compiled in unity batches.
namespace marathon_answers
{
constexpr int TIMEOUT_MS = 5000;
const std::string INFO = R"({"frameworkId":"fw-1","name":"marathon","version":"1.10"})";

// Apps of every shape the readers meet, with members they do not read.
std::string apps_list(int copies)
{
	const std::string filler =
	    R"("cmd":"sleep 1000","env":{"A":"1"},"container":)"
	    R"({"docker":{"image":"x/y:1","portMappings":[{"hostPort":0}]}},)";
	std::string list;
	for(int c = 0; c < copies; c++)
	{
		const std::string n = std::to_string(c);
		list += std::string(c == 0 ? "" : ",") + R"({"id":"/g/web-)" + n + R"(",)" +
		        filler + R"("instances":2,"labels":{"tier":"web","n":")" + n +
		        R"("},"tasks":[{"id":"t-)" + n +
		        R"(","host":"h1","slaveId":"s1","appId":"/g/web-)" + n +
		        R"(","ports":[1,2],"state":"TASK_RUNNING"},7,null]},)"
		        R"({"id":"/g/obj-)" +
		        n + R"(","instances":1,"labels":[1,2],"tasks":{"a":{"id":"u-)" + n +
		        R"(","host":"h2"},"b":"x"}},)"
		        R"({"id":"/g/none-)" +
		        n + R"(","instances":0},{"id":"/g/text-)" + n +
		        R"(","instances":"3","labels":null},)"
		        R"({"id":["bad"],"instances":1,"cmd":"kept whole"},{"instances":1},null,5,)"
		        R"({"id":7,"instances":1,"tasks":"none"})";
	}
	return "[" + list + "]";
}

std::string apps_document(int copies)
{
	return R"({"apps":)" + apps_list(copies) + "}";
}

// A root group with its apps beside small child groups (cut into runs), or
// with large child groups (read whole).
std::string groups_document(int copies, bool large_children)
{
	const std::string children =
	    large_children
	        ? R"([{"id":"/g","apps":)" + apps_list(copies) +
	              R"(,"groups":[{"id":"/g/deep","apps":{"x":{"id":"/g/deep/x","instances":1}}}]}])"
	        : R"([{"id":"/g","apps":[],"groups":[]},{"id":"/h"},3])";
	return R"({"id":"/","version":"v1","apps":)" + apps_list(copies) + R"(,"groups":)" +
	       children + R"(,"dependencies":[]})";
}

// A root group of child groups only: small ones, and large ones of many apps
// whose own child group is large too.
std::string nested_groups(int copies)
{
	std::string children;
	for(int g = 0; g < 4; g++)
	{
		const std::string n = std::to_string(g);
		children += std::string(g == 0 ? "" : ",") + R"({"id":"/s)" + n +
		            R"(","apps":[{"id":"/s)" + n + R"(/a","instances":1}]},)" +
		            R"({"id":"/g)" + n + R"(","apps":)" + apps_list(copies / 4) +
		            R"(,"groups":[{"id":"/g)" + n + R"(/deep","apps":)" +
		            apps_list(copies / 8) + R"(}]})";
	}
	return R"({"id":"/","apps":[],"groups":[)" + children + "]}";
}

// A chain of groups levels deep, each with apps beside its one child group
// (and a small sibling after it, with_sibling) and many apps at the bottom:
// every level an item too large for one step.
std::string chained_groups(int levels, int copies, bool with_sibling)
{
	std::string path;
	std::string open;
	std::string close;
	for(int l = 0; l < levels; l++)
	{
		path += "/l" + std::to_string(l);
		open += R"({"id":")" + path + R"(","apps":)" + apps_list(1) + R"(,"groups":[)";
		close = std::string("]") + (with_sibling ? R"(,"extra":[{"id":"/x"}])" : "") + "}" +
		        close;
	}
	return open + R"({"id":")" + path + R"(/end","apps":)" + apps_list(copies) + "}" + close;
}

// The state's records as text: groups with their apps' ids, labels and task
// counts, depth first, then the capture texts.
void describe_group(const marathon_group::ptr_t &group, std::string &out)
{
	out += "group " + group->get_id() + "\n";
	for(const auto &app : group->get_apps())
	{
		out += " app " + app.second->get_id() + " tasks " +
		       std::to_string(app.second->get_tasks().size());
		for(const auto &label : app.second->get_labels())
		{
			out += " " + label.first + "=" + label.second;
		}
		out += "\n";
	}
	for(const auto &child : group->get_groups())
	{
		describe_group(child.second, out);
	}
}

std::string describe(const mesos_state_t &state)
{
	std::string out;
	for(const auto &group : state.get_groups())
	{
		describe_group(group.second, out);
	}
	for(const auto &capture : state.get_capture())
	{
		out += capture.data;
	}
	return out;
}

// The groups and then the apps document into a new state, as a collection step reads them.
std::string read_into_state(Json::Value groups, Json::Value apps)
{
	mesos_state_t state(true, false);
	// The master knows the tasks of the first apps, so that those are filed under them.
	mesos_framework framework("marathon", "fw-1");
	for(int n = 0; n < 100; n++)
	{
		framework.add_or_replace_task(
		    std::make_shared<mesos_task>("web", "t-" + std::to_string(n)));
	}
	state.get_frameworks().push_back(framework);
	state.parse_groups(std::move(groups), "fw-1");
	state.parse_apps(std::move(apps), "fw-1");
	return describe(state);
}

Json::Value parsed_whole(const std::string &text)
{
	Json::Value root;
	std::string errors;
	EXPECT_TRUE(mesos_http::parse_json(text, root, errors)) << errors;
	return root;
}

// The document as the connection hands it on, by the blocking fetch or the stream.
std::vector<recording_owner::delivery>
read_by_connection(const std::string &path, const std::string &document, bool streamed)
{
	fake_k8s_api api;
	api.answer("/v2/info", {http_sized_response(INFO)});
	api.answer(path, {http_sized_response(document)});
	recording_owner owner;
	marathon_http conn(owner, uri(api.url() + path), false, TIMEOUT_MS, "");
	if(!streamed)
	{
		EXPECT_TRUE(conn.get_all_data(&mesos_http_owner::parse_apps));
		return owner.m_deliveries;
	}
	conn.set_parse_callback(&mesos_http_owner::set_marathon_apps_json);
	const int fd = conn.get_socket(TIMEOUT_MS);
	conn.send_request();
	// Bounded in time, not in passes: a slow machine needs more slices of
	// the connection's time to read the same document.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while(owner.m_deliveries.empty() && std::chrono::steady_clock::now() < deadline)
	{
		// Work left by a read goes on as the collector's next pass would.
		pollfd pfd{fd, POLLIN, 0};
		if((conn.has_pending() || poll(&pfd, 1, 100) > 0) && !conn.on_data())
		{
			break;
		}
	}
	return owner.m_deliveries;
}

bool readable(int fd)
{
	pollfd pfd{fd, POLLIN, 0};
	return poll(&pfd, 1, 0) > 0;
}

// An answer of a case, and the path it is served at.
struct answer_case
{
	const char *name;
	const char *path;
	std::string document;
};
} // namespace marathon_answers

TEST(marathon_read, records_and_captures_are_those_of_the_whole_document)
{
	const struct
	{
		const char *name;
		std::string groups;
		std::string apps;
	} cases[] = {
	    {"one app of each shape", marathon_answers::groups_document(1, false),
	     marathon_answers::apps_document(1)},
	    {"apps over many runs", marathon_answers::groups_document(150, false),
	     marathon_answers::apps_document(150)},
	    {"large child groups, read whole", marathon_answers::groups_document(400, true),
	     marathon_answers::apps_document(3)},
	    {"no apps list", R"({"id":"/"})", R"({"other":[1,2]})"},
	    {"a chain of large groups", marathon_answers::chained_groups(100, 300, false),
	     marathon_answers::apps_document(1)},
	    {"a chain of large groups with members after each",
	     marathon_answers::chained_groups(100, 300, true), marathon_answers::apps_document(1)},
	};
	for(const auto &c : cases)
	{
		const std::string whole =
		    marathon_answers::read_into_state(marathon_answers::parsed_whole(c.groups),
		                                      marathon_answers::parsed_whole(c.apps));
		ASSERT_NE(std::string::npos, whole.find("group /")) << c.name;
		if(c.apps.size() > 1000)
		{
			ASSERT_NE(std::string::npos, whole.find(" tasks 1 n=7 tier=web\n"))
			    << c.name;
		}
		for(const bool streamed : {false, true})
		{
			const auto groups =
			    marathon_answers::read_by_connection("/v2/groups", c.groups, streamed);
			const auto apps =
			    marathon_answers::read_by_connection("/v2/apps", c.apps, streamed);
			ASSERT_EQ(1u, groups.size()) << c.name;
			ASSERT_EQ(1u, apps.size()) << c.name;
			ASSERT_TRUE(groups[0].json && apps[0].json) << c.name;
			EXPECT_EQ(whole,
			          marathon_answers::read_into_state(*groups[0].json, *apps[0].json))
			    << c.name << (streamed ? ", streamed" : ", fetched");
		}
	}
	// The runs did cut the large list.
	ASSERT_LT(3 * marathon_document_reader::c_run_bytes,
	          marathon_answers::apps_document(400).size());
}

TEST(marathon_read, a_run_that_does_not_parse_fails_the_whole_answer)
{
	// Balanced, so the cut takes it; the fault is in a late run.
	const std::string list = marathon_answers::apps_list(150);
	const std::string document =
	    R"({"apps":)" + list.substr(0, list.size() - 1) + R"(,{"id":"/z" "x"}]})";
	for(const bool streamed : {false, true})
	{
		trovi_log_recorder log;
		const auto apps =
		    marathon_answers::read_by_connection("/v2/apps", document, streamed);
		if(streamed)
		{
			ASSERT_EQ(1u, apps.size());
			EXPECT_FALSE(apps[0].json);
			EXPECT_EQ(
			    1u, log.count_starting("mesos_http::try_parse could not parse json ("));
		}
		else
		{
			EXPECT_TRUE(apps.empty());
			EXPECT_EQ(
			    1u, log.count_starting(
			            "mesos_http: Mesos or Marathon Invalid JSON received from ["));
		}
	}
}

TEST(marathon_read, a_large_answer_is_read_a_run_per_pass_and_handed_over_whole)
{
	// No time per pass: each pass of the collector reads one run of apps or one child group.
	const std::string apps = marathon_answers::apps_document(600);
	const marathon_answers::answer_case cases[] = {
	    {"apps list", "/v2/apps", apps},
	    {"groups with many apps beside large child groups", "/v2/groups",
	     marathon_answers::groups_document(600, true)},
	    {"groups of child groups, large and small", "/v2/groups",
	     marathon_answers::nested_groups(600)},
	};
	const Json::Value whole_apps = marathon_answers::parsed_whole(apps);
	const Json::Value whole_groups =
	    marathon_answers::parsed_whole(marathon_answers::groups_document(600, false));
	for(const auto &c : cases)
	{
		fake_k8s_api api;
		api.answer("/v2/info", {http_sized_response(marathon_answers::INFO)});
		api.answer(c.path, {http_sized_response(c.document)});
		recording_owner owner;
		auto conn = std::make_shared<marathon_http>(owner, uri(api.url() + c.path), false,
		                                            marathon_answers::TIMEOUT_MS, "");
		conn->set_parse_callback(&mesos_http_owner::set_marathon_apps_json);
		conn->set_slice_ms(0);
		mesos_collector collector(false, marathon_answers::TIMEOUT_MS);
		collector.add(conn);
		const int fd = conn->get_socket();
		conn->send_request();
		// Passes that found nothing to receive and still left the answer unread.
		size_t reading_passes = 0;
		for(int passes = 0; owner.m_deliveries.empty() && passes < 2000; passes++)
		{
			if(!conn->has_pending())
			{
				pollfd pfd{fd, POLLIN, 0};
				poll(&pfd, 1, 100);
			}
			const bool had_data = marathon_answers::readable(fd);
			collector.get_data();
			ASSERT_TRUE(collector.is_active()) << c.name;
			if(!had_data && owner.m_deliveries.empty() && conn->has_pending())
			{
				reading_passes++;
			}
		}
		ASSERT_EQ(1u, owner.m_deliveries.size()) << c.name;
		ASSERT_TRUE(owner.m_deliveries[0].json) << c.name;
		EXPECT_FALSE(conn->has_pending()) << c.name;
		// Four runs at least: the passes after the one that received the end read all but
		// the last.
		ASSERT_LT(4 * marathon_document_reader::c_run_bytes, c.document.size()) << c.name;
		EXPECT_LE(3u, reading_passes) << c.name;
		const Json::Value whole = marathon_answers::parsed_whole(c.document);
		const bool groups = std::string(c.path) == "/v2/groups";
		EXPECT_EQ(marathon_answers::read_into_state(groups ? whole : whole_groups,
		                                            groups ? whole_apps : whole),
		          marathon_answers::read_into_state(
		              groups ? *owner.m_deliveries[0].json : whole_groups,
		              groups ? whole_apps : *owner.m_deliveries[0].json))
		    << c.name;
	}
}

// A list of apps over many runs is never one tree: it comes as a text per run,
// which reads back as the apps kept of the whole document, UTF-8 text and
// numbers as they came.
TEST(marathon_read, a_long_apps_list_is_handed_over_as_texts_that_read_back_as_its_apps)
{
	const std::string list = marathon_answers::apps_list(150);
	const std::string apps =
	    R"({"apps":)" + list.substr(0, list.size() - 1) +
	    R"(,{"id":"/u/café","instances":3,"labels":{"tier":"café ☕ é","n":"7"}}]})";
	const marathon_answers::answer_case cases[] = {
	    {"apps list", "/v2/apps", apps},
	    {"groups with many apps", "/v2/groups", marathon_answers::groups_document(600, false)},
	    {"a chain of large groups", "/v2/groups",
	     marathon_answers::chained_groups(100, 300, true)},
	};
	for(const auto &c : cases)
	{
		const auto read = marathon_answers::read_by_connection(c.path, c.document, true);
		ASSERT_EQ(1u, read.size()) << c.name;
		ASSERT_TRUE(read[0].json) << c.name;
		const Json::Value &document = *read[0].json;
		if(std::string(c.path) == "/v2/apps")
		{
			EXPECT_TRUE(document["apps"].empty()) << c.name;
			ASSERT_LT(1u, document[marathon_app_runs::c_member].size()) << c.name;
		}
		EXPECT_EQ(mesos_state_t::read_fields(marathon_answers::parsed_whole(c.document)),
		          marathon_app_runs::unpacked(document))
		    << c.name;
	}
}

// A document nested past the bound is refused on every path, its failure
// reported once with the reason, and nothing of it is read; one at the bound
// is read.
TEST(marathon_read, a_document_nested_too_deep_is_refused_with_a_warning)
{
	std::string deep;
	for(int l = 0; l < 100000; l++)
	{
		deep += R"({"id":"/g","groups":[)";
	}
	deep += "{}";
	for(int l = 0; l < 100000; l++)
	{
		deep += "]}";
	}
	for(const bool streamed : {false, true})
	{
		trovi_log_recorder log;
		const auto groups =
		    marathon_answers::read_by_connection("/v2/groups", deep, streamed);
		EXPECT_EQ(
		    1u, log.count_starting(streamed ? "mesos_http::try_parse could not parse json ("
		                                    : "mesos_http: Mesos or Marathon Invalid JSON"))
		    << streamed;
		EXPECT_NE(0u, log.count("nested deeper than 256 levels")) << streamed;
		if(streamed)
		{
			ASSERT_EQ(1u, groups.size());
			EXPECT_FALSE(groups[0].json);
		}
		else
		{
			EXPECT_TRUE(groups.empty());
		}
	}
	// 127 levels of two and the innermost object: 255 deep.
	std::string at_bound;
	for(int l = 0; l < 127; l++)
	{
		at_bound += R"({"id":"/g","groups":[)";
	}
	at_bound += R"({"id":"/end"})";
	for(int l = 0; l < 127; l++)
	{
		at_bound += "]}";
	}
	const auto read = marathon_answers::read_by_connection("/v2/groups", at_bound, true);
	ASSERT_EQ(1u, read.size());
	EXPECT_TRUE(read[0].json);
}
