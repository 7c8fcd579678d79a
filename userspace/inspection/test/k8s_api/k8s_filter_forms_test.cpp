// The handlers' native shaping against libjq running the same program texts,
// over real objects, bookmarks, errors, deletions, missing members and
// members of the wrong type.
#include "http/json_native_filter.h"
#include "http/json_query.h"
#include "http/json_strict_reader.h"
#include "json_text.h"
#include "k8s/api/k8s_daemonset_handler.h"
#include "k8s/api/k8s_deployment_handler.h"
#include "k8s/api/k8s_event_handler.h"
#include "k8s/api/k8s_filter_forms.h"
#include "k8s/api/k8s_handler.h"
#include "k8s/api/k8s_namespace_handler.h"
#include "k8s/api/k8s_node_handler.h"
#include "k8s/api/k8s_replicaset_handler.h"
#include "k8s/api/k8s_replicationcontroller_handler.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_service_handler.h"
#include "real_k8s_objects.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <map>
#include <string>
#include <vector>

namespace filter_forms_test
{
std::string event(const std::string &type, const std::string &object)
{
	return R"({"type":")" + type + R"(","object":)" + object + "}";
}

std::string with_kind(const std::string &object, const std::string &kind)
{
	return R"({"kind":")" + kind + R"(","apiVersion":"v1",)" + object.substr(1);
}

const std::string c_node =
    R"({"metadata":{"name":"node-7","uid":"7a1b2c3d-0000-4000-8000-000000000007",)"
    R"("creationTimestamp":"2026-01-01T00:00:00Z","labels":{"kubernetes.io/hostname":"node-7",)"
    R"("topology.kubernetes.io/zone":"zone-a"}},"spec":{"podCIDR":"10.244.3.0/24","taints":[{"key":"k",)"
    R"("effect":"NoSchedule"}]},"status":{"addresses":[{"type":"InternalIP","address":"10.0.0.7"},)"
    R"({"type":"Hostname","address":"node-7"},{"type":"ExternalIP","address":"203.0.113.7"},)"
    R"({"type":"InternalIP","address":"10.0.0.7"},{"type":"Odd"},{"address":5},7,null,"x"],)"
    R"("capacity":{"cpu":"8","pods":"110"},"images":[{"names":["registry.example.com/web@sha256:aa",)"
    R"("registry.example.com/web:1.4.2"],"sizeBytes":123456789}]}})";

const std::string c_service =
    R"({"metadata":{"name":"web","namespace":"shop","uid":"5e1d0000-0000-4000-8000-000000000001",)"
    R"("creationTimestamp":"2026-01-01T00:00:00Z","labels":{"app":"web"},"managedFields":[]},)"
    R"("spec":{"clusterIP":"10.96.0.17","clusterIPs":["10.96.0.17"],"type":"NodePort","ports":[)"
    R"({"name":"http","protocol":"TCP","port":80,"targetPort":"http","nodePort":30080},)"
    R"({"name":"metrics","protocol":"TCP","port":9090,"targetPort":9090}],"selector":{"app":"web"},)"
    R"("sessionAffinity":"None"},"status":{"loadBalancer":{}}})";

const std::string c_deployment =
    R"({"metadata":{"name":"web","namespace":"shop","uid":"d0000000-0000-4000-8000-000000000001",)"
    R"("creationTimestamp":"2026-01-01T00:00:00Z","labels":{"app":"web"},"generation":4},)"
    R"("spec":{"replicas":3,"selector":{"matchLabels":{"app":"web","tier":"front"},)"
    R"("matchExpressions":[{"key":"env","operator":"In","values":["prod"]}]},"template":{"metadata":)"
    R"({"labels":{"app":"web","tier":"front"}},"spec":{"containers":[{"name":"web","image":"w"}]}}},)"
    R"("status":{"replicas":2,"readyReplicas":2,"desiredNumberScheduled":5,"currentNumberScheduled":4}})";

const std::string c_controller =
    R"({"metadata":{"name":"legacy","namespace":"shop","uid":"c0000000-0000-4000-8000-000000000001",)"
    R"("labels":{"app":"legacy"}},"spec":{"replicas":2,"selector":{"app":"legacy"}},)"
    R"("status":{"replicas":"2"}})";

const std::string c_k8s_event =
    R"({"metadata":{"name":"web.17a","namespace":"shop","uid":"e0000000-0000-4000-8000-000000000001",)"
    R"("creationTimestamp":"2026-01-01T10:00:00Z"},"involvedObject":{"kind":"Pod","namespace":"shop",)"
    R"("name":"web-1","uid":"0f6f2a3e","fieldPath":"spec.containers{web}"},"reason":"BackOff",)"
    R"("message":"Back-off restarting failed container","source":{"component":"kubelet"},)"
    R"("firstTimestamp":"2026-01-01T10:00:00Z","lastTimestamp":"2026-01-01T10:05:00Z","count":12,)"
    R"("type":"Warning","eventTime":null})";

const std::string c_status =
    R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":)"
    R"("pods is forbidden: User \"system:anonymous\" cannot list resource \"pods\"","reason":)"
    R"("Forbidden","details":{"kind":"pods"},"code":403})";

std::string list_of(const std::string &kind, const std::vector<std::string> &items)
{
	std::string text;
	for(size_t i = 0; i < items.size(); ++i)
	{
		text += (i == 0 ? "" : ",") + items[i];
	}
	return tvx_test::real_list(kind, text);
}

std::vector<std::string> documents()
{
	const std::string pod_a = tvx_test::real_pod(1, "Running");
	const std::string pod_b = tvx_test::real_pod(2, "Pending");
	return {
	    // Lists.
	    list_of("Pod", {pod_a, pod_b}),
	    list_of("Pod", {}),
	    // A page of a longer list, and page tokens of every kind jq tells apart.
	    R"({"kind":"PodList","metadata":{"resourceVersion":"7","continue":"eyJ2IjoibWV0YS5rOHMuaW8vdjEifQ"},"items":[]})",
	    R"({"kind":"PodList","metadata":{"continue":null},"items":[]})",
	    R"({"kind":"PodList","metadata":{"continue":false},"items":[]})",
	    R"({"kind":"PodList","metadata":{"continue":true},"items":[]})",
	    R"({"kind":"PodList","metadata":{"continue":0},"items":[]})",
	    R"({"kind":"PodList","metadata":{"continue":{"a":1}},"items":[]})",
	    list_of("Node", {c_node}),
	    list_of("Service", {c_service}),
	    list_of("Deployment", {c_deployment}),
	    list_of("ReplicationController", {c_controller}),
	    list_of("Event", {c_k8s_event}),
	    list_of(
	        "Namespace",
	        {R"({"metadata":{"name":"shop","uid":"n1","labels":{"team":"a"}},"status":{"phase":"Active"}})"}),
	    // Watch events, deletions among them.
	    event("ADDED", with_kind(pod_a, "Pod")),
	    event("MODIFIED", with_kind(pod_b, "Pod")),
	    event("DELETED", with_kind(pod_a, "Pod")),
	    event("ADDED", with_kind(c_node, "Node")),
	    event("MODIFIED", with_kind(c_service, "Service")),
	    event("DELETED", with_kind(c_deployment, "Deployment")),
	    event("ADDED", with_kind(c_k8s_event, "Event")),
	    // Bookmarks and errors.
	    R"({"type":"BOOKMARK","object":{"kind":"Pod","apiVersion":"v1","metadata":{"resourceVersion":"48213",)"
	    R"("annotations":{"k8s.io/initial-events-end":"true"}}}})",
	    R"({"type":"BOOKMARK","object":{"kind":"Pod"}})",
	    R"({"type":"BOOKMARK"})",
	    R"({"type":"ERROR","object":{"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",)"
	    R"j("message":"too old resource version: 1 (48213)","reason":"Expired","code":410}})j",
	    R"({"type":"ERROR","object":null})",
	    R"({"type":"ERROR","object":"gone"})",
	    c_status,
	    R"({"kind":"Status","status":"Failure","details":"text","code":"404"})",
	    // Missing members.
	    "{}",
	    R"({"items":[]})",
	    R"({"items":null})",
	    R"({"items":[{}]})",
	    R"({"items":[null,{"metadata":null,"spec":null,"status":null}]})",
	    R"({"type":"ADDED"})",
	    R"({"type":"ADDED","object":{}})",
	    R"({"type":"MODIFIED","object":{"kind":"Pod","metadata":{"name":"p"}}})",
	    R"({"type":"ADDED","object":{"kind":"Node","status":{}}})",
	    R"({"type":"ADDED","object":{"kind":"Node","status":{"addresses":null}}})",
	    // Members of the wrong type.
	    R"({"items":"x"})",
	    R"({"items":7})",
	    R"({"items":[1]})",
	    R"({"items":[{"metadata":"x"}]})",
	    R"({"items":[{"metadata":{"name":"a"}},{"spec":[1]}]})",
	    R"({"items":[{"status":{"addresses":"x"}}]})",
	    R"({"items":[{"status":{"addresses":{"b":{"address":"z"},"a":{"address":"y"}}}}]})",
	    R"({"items":[{"status":"Running"}]})",
	    R"({"items":[{"spec":{"selector":"app=web"}}]})",
	    R"({"apiVersion":["v1"],"items":[{"metadata":{"labels":[],"name":5,"uid":true}}]})",
	    R"({"type":5,"object":{"metadata":{"name":"p"}}})",
	    R"({"type":"ADDED","object":"text"})",
	    R"({"type":"ADDED","object":[1]})",
	    R"({"type":"ADDED","object":{"metadata":[]}})",
	    R"({"type":null,"kind":5,"object":null})",
	    R"({"kind":["Status"]})",
	    "[1]",
	    "\"text\"",
	    "42",
	    "null",
	    "true",
	    // Numbers, strings and repeated members, as libjq reads them.
	    R"({"items":[{"spec":{"replicas":1.0,"selector":{"matchLabels":{"a":"1"}}},"status":{"replicas":3000000000,)"
	    R"("desiredNumberScheduled":-0,"currentNumberScheduled":1e2}}]})",
	    R"({"items":[{"spec":{"replicas":12345678901234567890},"status":{"replicas":0.1,"desiredNumberScheduled":1e999}}]})",
	    R"({"items":[{"metadata":{"name":"a","name":"b","labels":{"k":"\u00e9\ud83d\ude00\n"}}}]})",
	    // Left to libjq: items given as an object, text libjq reads its own way.
	    R"({"items":{"b":{"metadata":{"name":"b"}},"a":{"metadata":{"name":"a"}},"b":{"metadata":{"name":"c"}}}})",
	    "{\"items\":[{\"metadata\":{\"name\":\"\xff\"}}]}",
	    "{\"items\":[{\"metadata\":{\"name\":\"\x01\"}}]}",
	    R"({"items":[{"metadata":{"name":"\ud800"}}]})",
	    R"({"items":[{"spec":{"replicas":01}}]})",
	    "not json",
	    "",
	};
}

std::map<std::string, std::string> programs();

// Every kind's list and watch programs, also as a watching handler runs them.
std::map<std::string, std::string> with_versions(std::map<std::string, std::string> bare)
{
	std::map<std::string, std::string> all = bare;
	for(const auto &program : bare)
	{
		const std::string &name = program.first;
		if(name.find(" list") != std::string::npos)
		{
			all[name + " versioned"] = k8s_handler::versioned_list(program.second);
		}
		if(name.find(" watch") != std::string::npos && name != "watch error")
		{
			all[name + " versioned"] = k8s_handler::versioned_event(program.second);
		}
	}
	return all;
}

std::map<std::string, std::string> bare_programs()
{
	return {
	    {"error", k8s_handler::ERROR_FILTER},
	    {"status", k8s_handler::STATUS_FILTER},
	    {"bookmark", k8s_handler::BOOKMARK_FILTER},
	    {"watch error", k8s_handler::WATCH_ERROR_FILTER},
	    {"node list", k8s_node_handler::STATE_FILTER},
	    {"node watch", k8s_node_handler::EVENT_FILTER},
	    {"namespace list", k8s_namespace_handler::STATE_FILTER},
	    {"namespace watch", k8s_namespace_handler::EVENT_FILTER},
	    {"pod list", k8s_pod_handler::STATE_FILTER},
	    {"pod watch", k8s_pod_handler::EVENT_FILTER},
	    {"service list", k8s_service_handler::STATE_FILTER},
	    {"service watch", k8s_service_handler::EVENT_FILTER},
	    {"service none", k8s_service_handler::NULL_FILTER},
	    {"rc list", k8s_replicationcontroller_handler::STATE_FILTER},
	    {"rc watch", k8s_replicationcontroller_handler::EVENT_FILTER},
	    {"rc none", k8s_replicationcontroller_handler::NULL_FILTER},
	    {"rs list", k8s_replicaset_handler::STATE_FILTER},
	    {"rs watch", k8s_replicaset_handler::EVENT_FILTER},
	    {"rs none", k8s_replicaset_handler::NULL_FILTER},
	    {"deployment list", k8s_deployment_handler::STATE_FILTER},
	    {"deployment watch", k8s_deployment_handler::EVENT_FILTER},
	    {"deployment none", k8s_deployment_handler::NULL_FILTER},
	    {"daemonset list", k8s_daemonset_handler::STATE_FILTER},
	    {"daemonset watch", k8s_daemonset_handler::EVENT_FILTER},
	    {"daemonset none", k8s_daemonset_handler::NULL_FILTER},
	    {"event list", k8s_event_handler::STATE_FILTER},
	    {"event watch", k8s_event_handler::EVENT_FILTER},
	};
}

std::map<std::string, std::string> programs()
{
	return with_versions(bare_programs());
}

std::string printed(const Json::Value &value)
{
	return Json::FastWriter().write(value);
}

TEST(k8s_filter_forms, shape_every_document_as_jq_runs_the_program_text)
{
	k8s_filter_forms::file_all();
	const std::vector<std::string> docs = documents();
	size_t shaped = 0;
	size_t deferred = 0;
	for(const auto &program : programs())
	{
		const json_native_filter *form = json_native_filter::find(program.second);
		ASSERT_NE(nullptr, form) << program.first;
		json_query query;
		for(const std::string &doc : docs)
		{
			Json::Value expected;
			const bool jq_output =
			    query.process(doc, program.second) && query.result_into(expected);

			// Read whole, and only as far as the form wants.
			json_wanted wants;
			json_wanted body;
			form->wants(wants, body);
			wants.merge(body);
			const json_wanted *const reads[] = {nullptr, &wants};
			for(const json_wanted *wanted : reads)
			{
				Json::Value read;
				if(!json_strict_reader::read(doc, read, wanted))
				{
					continue;
				}
				Json::Value native(Json::objectValue);
				switch(form->apply(read, native))
				{
				case json_native_filter::outcome::shaped:
					shaped++;
					ASSERT_TRUE(jq_output)
					    << program.first << " shaped what jq does not:\n"
					    << doc;
					// operator== compares value types too.
					EXPECT_TRUE(expected == native)
					    << program.first << "\n"
					    << doc << "\njq:     " << printed(expected)
					    << "native: " << printed(native);
					EXPECT_EQ(printed(expected), printed(native))
					    << program.first << "\n"
					    << doc;
					break;
				case json_native_filter::outcome::none:
					EXPECT_FALSE(jq_output)
					    << program.first << " gave nothing where jq gives "
					    << printed(expected) << "for\n"
					    << doc;
					break;
				case json_native_filter::outcome::defer:
					deferred++;
					break;
				}
			}
		}
	}
	// Every program shapes most of the table itself; only items given as an
	// object are left to libjq, by the eighteen programs that list.
	EXPECT_GT(shaped, programs().size() * 20);
	EXPECT_EQ(deferred, 36u);
}

// Nothing but the winning shape consumes the document, so that the chain's
// next program sees it whole.
TEST(k8s_filter_forms, a_form_without_output_leaves_the_document_whole)
{
	k8s_filter_forms::file_all();
	const std::string doc = event("ADDED", with_kind(tvx_test::real_pod(1), "Pod"));
	Json::Value read;
	ASSERT_TRUE(json_strict_reader::read(doc, read));
	const Json::Value whole = read;
	Json::Value out;
	for(const std::string &program :
	    {k8s_handler::BOOKMARK_FILTER, k8s_handler::WATCH_ERROR_FILTER,
	     k8s_pod_handler::STATE_FILTER})
	{
		EXPECT_EQ(json_native_filter::outcome::none,
		          json_native_filter::find(program)->apply(read, out));
		EXPECT_TRUE(whole == read);
	}
	// Read without what its body wants, a form whose guard passes leaves the text to libjq.
	const json_native_filter &bookmark =
	    *json_native_filter::find(k8s_handler::BOOKMARK_FILTER);
	EXPECT_EQ(json_native_filter::outcome::none, bookmark.apply(read, out, false));
	Json::Value mark = parse_json(R"({"type":"BOOKMARK","object":{"kind":"Pod"}})");
	EXPECT_EQ(json_native_filter::outcome::defer, bookmark.apply(mark, out, false));
	EXPECT_EQ(json_native_filter::outcome::shaped, bookmark.apply(mark, out, true));
	EXPECT_EQ(json_native_filter::outcome::shaped,
	          json_native_filter::find(k8s_pod_handler::EVENT_FILTER)->apply(read, out));
	EXPECT_EQ("web-6d4cf56db6-1", out["items"][0]["name"].asString());
}
} // namespace filter_forms_test
