/*
 * Checks how Kubernetes fields get their values from container labels. Each test fills the
 * inspector's container table, then evaluates a field for an event of a process that is in
 * container "c1" or in none. Pod name, id and namespace come from the container's own labels,
 * while the pod's labels come from a second container, the sandbox, that the first one refers to.
 * The last test covers just the parsing of field names.
 */
#include "../parser/parser_fixture.h"
#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "event_types.h"
#include "filter/trovi_filter_check_k8s.h"
#include "filter/trovi_filter_check_list.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int64_t K8S_HOST_PID = 70, POD_PID = 71;
// A full-length sandbox id; the table knows it by its first 12 characters.
const std::string SANDBOX_ID(64, 'a');

class k8s_fields : public parser_fixture
{
protected:
	k8s_fields()
	{
		add_process(K8S_HOST_PID);
		add_process(POD_PID)->m_container_id = "c1";
	}

	// Adding an id a second time replaces the earlier entry; the tests use this to change what
	// "c1" carries halfway through.
	void add(const std::string &id, std::map<std::string, std::string> labels,
	         const std::string &pod_sandbox_id = "")
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		info->m_type = CT_CRI;
		info->m_labels = std::move(labels);
		info->m_pod_sandbox_id = pod_sandbox_id;
		m_inspector->m_container_manager.add_container(info);
	}

	std::string text_of(const std::string &name, int64_t tid)
	{
		std::unique_ptr<trovi_filter_check> check(
		    m_list.new_filter_check_from_fldname(name, m_inspector.get(), true));
		if(check == nullptr)
		{
			return "<no check>";
		}
		check->parse_field_name(name.c_str(), true, true);
		// The record is stored in the fixture before binding, because the event points into its
		// bytes. "<no check>" marks an unknown field name, to tell it apart from a known field
		// without a value.
		m_records.push_back(
		    build_event(CHDIR_EXIT, 5000, tid, 0, int64_t(0), "/").m_record);
		trovi_evt evt(m_inspector.get());
		evt.bind(reinterpret_cast<zek_evt_hdr *>(m_records.back().data()), 0, ++m_evtnum);
		const char *text = check->tostring(&evt);
		return text == nullptr ? "<no value>" : text;
	}

	trovi_filter_check_list m_list;
};
} // namespace

TEST_F(k8s_fields, pod_and_namespace_from_the_container_labels)
{
	// The sandbox label holds all 64 characters, yet the entry is found under the first 12. The
	// expected list is in key order: "annotation.x" and the "io.kubernetes." label are left out,
	// "app.kubernetes.io/name" stays, and "tier", being empty, is written without a colon.
	add("c1", {{"io.kubernetes.pod.name", "web-1"},
	           {"io.kubernetes.pod.namespace", "prod"},
	           {"io.kubernetes.pod.uid", ""},
	           {"io.kubernetes.sandbox.id", SANDBOX_ID}});
	add(SANDBOX_ID.substr(0, 12), {{"app", "web"},
	                               {"io.kubernetes.pod.name", "web-1"},
	                               {"annotation.x", "1"},
	                               {"tier", ""},
	                               {"app.kubernetes.io/name", "shop"}});
	const struct
	{
		const char *field;
		const char *text;
	} rows[] = {
	    {"k8s.pod.name", "web-1"},
	    {"k8s.ns.name", "prod"},
	    // A present but empty label is the empty text.
	    {"k8s.pod.id", ""},
	    {"k8s.pod.labels", "app:web, app.kubernetes.io/name:shop, tier"},
	    {"k8s.pod.label.app", "web"},
	    {"k8s.pod.label.app.kubernetes.io/name", "shop"},
	    {"k8s.pod.label.missing", "<no value>"},
	    {"k8s.ns.id", "<no value>"},
	    {"k8s.ns.labels", "<no value>"},
	    {"k8s.svc.name", "<no value>"},
	    {"k8s.rc.label.app", "<no value>"},
	    {"k8s.deployment.name", "<no value>"},
	    {"k8s.rs.labels", "<no value>"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, POD_PID), r.text) << r.field;
		// The host process has no container, so every field, the pod name included, must come out
		// without a value.
		EXPECT_EQ(text_of(r.field, K8S_HOST_PID), "<no value>") << r.field;
	}
}

// A CRI runtime tells the pod's sandbox apart from the container's labels,
// which stay the runtime's.
TEST_F(k8s_fields, pod_labels_through_the_sandbox_the_runtime_names)
{
	// Here "c1" has no sandbox label; the link is the container's separate sandbox id, again cut
	// to 12 characters for the lookup.
	add("c1", {{"io.kubernetes.pod.name", "web-1"}}, SANDBOX_ID);
	add(SANDBOX_ID.substr(0, 12), {{"app", "web"}, {"io.kubernetes.pod.name", "web-1"}});
	EXPECT_EQ(text_of("k8s.pod.labels", POD_PID), "app:web");
	EXPECT_EQ(text_of("k8s.pod.label.app", POD_PID), "web");
}

TEST_F(k8s_fields, pod_labels_need_a_known_sandbox)
{
	// The steps build on each other. The sandbox is first named but absent from the table, which
	// gives no value; once it is added with nothing but a runtime label, the list exists and is
	// empty.
	add("c1",
	    {{"io.kubernetes.pod.name", "web-1"}, {"io.kubernetes.sandbox.id", "feedfeedfeed"}});
	EXPECT_EQ(text_of("k8s.pod.labels", POD_PID), "<no value>");
	add("feedfeedfeed", {{"io.kubernetes.pod.name", "web-1"}});
	// A sandbox with only the runtime's labels lists none.
	EXPECT_EQ(text_of("k8s.pod.labels", POD_PID), "");
	// Replacing "c1" without the sandbox label cuts the link, though the sandbox itself is still
	// in the table.
	add("c1", {{"io.kubernetes.pod.name", "web-1"}});
	EXPECT_EQ(text_of("k8s.pod.labels", POD_PID), "<no value>");
	add("c1", {});
	EXPECT_EQ(text_of("k8s.pod.name", POD_PID), "<no value>");
}

// The consumed length covers the prefix and the key and stops at a space: "k8s.pod.label." is 14
// characters and "app.kubernetes.io/name" 22, which gives 36. A final dot with nothing after it is
// accepted with an empty key.
TEST_F(k8s_fields, label_field_names)
{
	const struct
	{
		const char *name;
		int32_t consumed;
		const char *key;
	} rows[] = {
	    {"k8s.pod.label.app", 17, "app"},
	    {"k8s.pod.label.app.kubernetes.io/name = x", 36, "app.kubernetes.io/name"},
	    {"k8s.pod.label.", 14, ""},
	    {"k8s.deployment.label.a_b-c", 26, "a_b-c"},
	    {"k8s.pod.labels", 14, ""},
	    {"k8s.pod.name", 12, ""},
	};
	for(const auto &r : rows)
	{
		trovi_filter_check_k8s check;
		EXPECT_EQ(check.parse_field_name(r.name, false, true), r.consumed) << r.name;
		EXPECT_EQ(check.get_argstr(), r.key) << r.name;
	}
	// A label field without a dot, or with its key in brackets, must be refused with the whole
	// name in the message.
	for(const char *name : {"k8s.pod.label", "k8s.svc.label[app]", "k8s.ns.label"})
	{
		trovi_filter_check_k8s check;
		try
		{
			check.parse_field_name(name, false, true);
			// Reached just when the parse didn't throw.
			ADD_FAILURE() << name << " was taken";
		}
		catch(const trovi_exception &e)
		{
			EXPECT_EQ(std::string(e.what()),
			          std::string("filter syntax error: ") + name);
		}
	}
}
