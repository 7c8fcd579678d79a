// A kind's list: cut into items before any value is built, applied a slice
// per polling step, giving the records and the capture text the whole
// document gives, and refused with a warning past the list size limit.
#include "fake_k8s_api.h"
#include "http/json_list_cursor.h"
#include "http/json_query.h"
#include "k8s/api/k8s.h"
#include "k8s/api/k8s_handler.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "trovi_log_lines.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

namespace
{
// Answers are registered under this bare path, while the client's request also carries a field
// selector query, as the expected warning of the size limit test shows.
const std::string s_pod_list_path = "/api/v1/pods";

// Pods that differ in every field the pod handler reads.
std::string varied_pod_items(int count)
{
	std::string items;
	for(int i = 0; i < count; ++i)
	{
		const std::string n = std::to_string(i);
		// No comma goes before the first item, so a caller that puts this text after another item
		// must write the comma itself.
		items +=
		    std::string(i == 0 ? "" : ",\n ") + R"({"metadata":{"name":"web-)" + n +
		    R"(","uid":"uid-)" + n + R"(","namespace":"ns-)" + std::to_string(i % 3) +
		    R"(","labels":{"app":"web]}","tier":"t)" + n +
		    R"(\"q"}},"spec":{"nodeName":"node-)" + std::to_string(i % 4) +
		    R"(","containers":[{"name":"c)" + n +
		    R"(","ports":[{"name":"http","containerPort":)" + std::to_string(8000 + i) +
		    R"(,"protocol":"TCP"}]}]},"status":{"phase":"Running","hostIP":"10.0.0.)" + n +
		    R"(","podIP":"10.1.0.)" + n + R"(","containerStatuses":[{"restartCount":)" + n +
		    R"(,"containerID":"docker://)" +
		    std::string(64, static_cast<char>('a' + i % 6)) + R"("}]}})";
	}
	return items;
}

// The blanks inside the brackets and the newline after the document are deliberate input: cutting
// has to accept white space there. The resource version stands ahead of the list and so belongs to
// the head, not to an item.
std::string varied_pod_list(int count)
{
	return R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"77"},)"
	       R"("items":[ )" +
	       varied_pod_items(count) + " ]}\n";
}

// Every field of every pod record, in table order.
std::vector<std::string> every_pod_field(const k8s_state_t &state)
{
	std::vector<std::string> records;
	for(const k8s_pod_t &pod : state.m_pods)
	{
		std::string text = pod.m_name + "|" + pod.m_uid + "|" + pod.m_namespace + "|" +
		                   pod.m_node_name + "|" + pod.m_host_ip + "|" + pod.m_pod_ip +
		                   "|" + std::to_string(pod.m_restart_count) + "|";
		for(const auto &label : pod.m_labels)
		{
			text += label.first + "=" + label.second + ",";
		}
		for(const std::string &id : pod.m_container_ids)
		{
			text += id + ",";
		}
		for(const k8s_container &container : pod.m_containers)
		{
			text += container.m_name + ":";
			for(const k8s_container::port &port : container.m_ports)
			{
				text += port.m_name + "/" + std::to_string(port.m_port) + "/" +
				        port.m_protocol + ";";
			}
		}
		records.push_back(text);
	}
	return records;
}

// Limits and the component table are static and outlive a test, so the fixture saves the limits
// before a test body changes them and puts them back afterwards. The table is narrowed to pods,
// which leaves the list under test as the one kind in it.
class k8s_list_test : public ::testing::Test
{
protected:
	k8s_list_test() : m_limits(k8s_handler::get_limits())
	{
		k8s::m_components = {{k8s_component::K8S_POD, "pods"}};
	}
	~k8s_list_test() override
	{
		k8s_handler::set_limits(m_limits);
		k8s::m_components.clear();
	}

	// Polls until done holds; the number of steps it took, or -1.
	static int pump(k8s &client, const std::function<bool()> &done, int steps = 2000)
	{
		for(int i = 1; i <= steps; i++)
		{
			client.watch();
			if(done())
			{
				return i;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return -1;
	}

	// Tests copy this, change a single limit and set the copy, so the other limits keep the values
	// they had before the test.
	const k8s_handler::limits m_limits;
	trovi_log_lines m_log;
};

TEST(json_list_cursor, cuts_a_list_into_documents_of_one_item)
{
	// The first item has closing brackets and an escaped quote inside a string, and the fourth
	// ends in an escaped backslash, so the quote after it does close the string. White space
	// stands before the document, before the colon and around the items.
	std::string text =
	    R"( {"kind":"List","items" : [ {"a":"],}{\"x"} , [1,[2]] ,3,"s\\",null ],"b":{"c":[]}} )";
	auto cursor = json_list_cursor::cut(text, "items");
	ASSERT_NE(nullptr, cursor);
	// The head is the document with its list emptied. Text outside the brackets is kept byte for
	// byte, blanks included, while blanks between the items are lost.
	EXPECT_EQ(R"( {"kind":"List","items" : [],"b":{"c":[]}} )", cursor->head());
	std::vector<std::string> documents;
	std::string document;
	while(cursor->next(document))
	{
		documents.push_back(document);
	}
	// Each document is the head with one item put back between the brackets, so a filter written
	// for the whole list works on it unchanged.
	const std::vector<std::string> expected = {
	    R"( {"kind":"List","items" : [{"a":"],}{\"x"}],"b":{"c":[]}} )",
	    R"( {"kind":"List","items" : [[1,[2]]],"b":{"c":[]}} )",
	    R"( {"kind":"List","items" : [3],"b":{"c":[]}} )",
	    R"( {"kind":"List","items" : ["s\\"],"b":{"c":[]}} )",
	    R"( {"kind":"List","items" : [null],"b":{"c":[]}} )"};
	EXPECT_EQ(expected, documents);
}

TEST(json_list_cursor, a_quote_after_an_odd_run_of_backslashes_is_text)
{
	// In the first item three backslashes stand before a quote: one escaped backslash and one
	// escaped quote, so the string runs on through the brackets. Two or four backslashes leave the
	// quote free to close the string; the five in the last item do not.
	std::string text = R"({"items":["\\\"],[",{"\\":"\\\\"},"\\\\\"]\\"],"k":"\""})";
	auto cursor = json_list_cursor::cut(text, "items");
	ASSERT_NE(nullptr, cursor);
	EXPECT_EQ(R"({"items":[],"k":"\""})", cursor->head());
	std::vector<std::string> items;
	std::string item;
	// next_items gives a bare array without the head around it, here with one item per call.
	while(cursor->next_items(item))
	{
		items.push_back(item);
	}
	const std::vector<std::string> expected = {R"(["\\\"],["])", R"([{"\\":"\\\\"}])",
	                                           R"(["\\\\\"]\\"])"};
	EXPECT_EQ(expected, items);
}

TEST(json_list_cursor, a_large_list_gives_back_what_was_read_and_every_item_still)
{
	std::string items;
	std::vector<std::string> expected;
	// Each item is 408 bytes plus the digits of its number, so the 4000 items with commas and the
	// 26 bytes around them come to 1,650,915 bytes.
	for(int i = 0; i < 4000; ++i)
	{
		const std::string item =
		    R"({"n":")" + std::to_string(i) + std::string(400, 'x') + "\"}";
		items += (i == 0 ? "" : ",") + item;
		expected.push_back(R"({"kind":"List","items":[)" + item + "]}");
	}
	std::string text = R"({"kind":"List","items":[)" + items + "]}";
	// Guards the premise: at or below this size the test could pass without the cursor ever giving
	// back memory.
	ASSERT_LT(json_list_cursor::c_compact_bytes, text.size());
	// Kept apart from the text, whose buffer the cursor may take over. Both size() and consumed()
	// are measured against the original length, even after the front of the buffer has been given
	// back.
	const size_t size = text.size();
	auto cursor = json_list_cursor::cut(text, "items");
	ASSERT_NE(nullptr, cursor);
	std::vector<std::string> documents;
	std::string document;
	while(cursor->next(document))
	{
		documents.push_back(document);
		EXPECT_GE(size, cursor->consumed());
	}
	EXPECT_EQ(expected, documents);
	EXPECT_EQ(size, cursor->size());
}

// An item that is most of the document takes its buffer, blanked before the
// item, and the cursor goes on with a copy of the rest; a smaller one is copied.
TEST(json_list_cursor, one_item_at_a_time_takes_the_buffer_of_a_large_item)
{
	// This item is 1010 of the document's 1048 bytes, which makes it the one that takes the
	// buffer; its neighbours of 7 and 3 bytes are copied.
	const std::string large = R"({"big":")" + std::string(1000, 'b') + "\"}";
	std::string text = R"({"h":1,"items":[{"a":1},)" + large + R"(,[2]],"t":"x"})";
	const size_t size = text.size();
	auto cursor = json_list_cursor::cut(text, "items");
	ASSERT_NE(nullptr, cursor);
	std::vector<std::string> items;
	std::string item;
	while(cursor->next_item(item))
	{
		items.push_back(item);
		EXPECT_GE(size, cursor->consumed());
	}
	ASSERT_EQ(3u, items.size());
	EXPECT_EQ(R"({"a":1})", items[0]);
	// Blanks where the document's head and the first item were.
	EXPECT_EQ(std::string(24, ' ') + large, items[1]);
	EXPECT_EQ("[2]", items[2]);
	// The head has to survive the buffer being handed over, since it can be asked for after the
	// last item.
	EXPECT_EQ(R"({"h":1,"items":[],"t":"x"})", cursor->head());
	EXPECT_EQ(size, cursor->size());
}

TEST(json_list_cursor, depth_is_counted_outside_strings)
{
	EXPECT_TRUE(json_list_cursor::depth_within("", 0));
	EXPECT_TRUE(json_list_cursor::depth_within("[[1]]", 2));
	EXPECT_FALSE(json_list_cursor::depth_within("[[1]]", 1));
	// Only the outer array with the object or the empty array inside it counts, giving depth 2;
	// the brackets and braces in the string add nothing, even after its escaped quote.
	EXPECT_TRUE(json_list_cursor::depth_within(R"([{"a":"[[[{{{\"[["},[]])", 2));
	EXPECT_FALSE(json_list_cursor::depth_within(R"([{"a":"x"},[[]]])", 2));
	// Surplus closing brackets must not carry the count below zero: an unsigned count that wrapped
	// would break the limit here.
	EXPECT_TRUE(json_list_cursor::depth_within("[]][][]]]][", 1));
	// A string that is not closed swallows the rest of the text, so the depth stays at 1.
	EXPECT_TRUE(json_list_cursor::depth_within(R"(["open [[[)", 1));
}

TEST(json_list_cursor, leaves_every_other_document_whole)
{
	// Refused are documents with no list or an empty one, a repeated key, a key spelled with an
	// escape that decodes to the same name, broken separators, text after the end, truncation, and
	// a head over its limit.
	const std::vector<std::string> documents = {
	    "",
	    "[1]",
	    R"({"kind":"Status","code":410})",
	    R"({"items":[]})",
	    R"({"items":{"a":1}})",
	    R"({"items":[1],"items":[2]})",
	    R"({"it\u0065ms":[1]})",
	    R"({"items":[1 2]})",
	    R"({"items":[1,]})",
	    R"({"items":[1]} {})",
	    R"({"items":[{"a":"open]})",
	    R"({"items":[1],"kind")",
	    R"({"items":[1],"metadata":")" + std::string(json_list_cursor::c_max_head_bytes, 'x') +
	        "\"}"};
	for(const std::string &original : documents)
	{
		std::string text = original;
		EXPECT_EQ(nullptr, json_list_cursor::cut(text, "items")) << original.substr(0, 40);
		// A refusal must leave the text untouched, because the caller can then still parse the
		// document whole.
		EXPECT_EQ(original, text);
	}
}

// The list the handler's filter shapes whole, applied to a state of its own.
void apply_whole(const std::string &document, k8s_state_t &state)
{
	json_query query;
	ASSERT_TRUE(
	    query.process(document, "(" + k8s_pod_handler::STATE_FILTER +
	                                ") + {resourceVersion: .metadata.resourceVersion}"));
	Json::Value shaped;
	ASSERT_TRUE(query.result_value(shaped));
	// The capture event is queued before the value is moved into the handler; after the move there
	// would be nothing left to record.
	state.enqueue_capture_event(shaped);
	k8s_pod_handler(state, nullptr, nullptr, "", "1.1", nullptr, nullptr, false, false, "")
	    .handle_json(std::move(shaped));
}

TEST_F(k8s_list_test, a_list_taken_a_slice_at_a_time_gives_the_records_of_the_whole)
{
	// About five runs of items shaped together.
	const int pods = 600;
	const std::string document = varied_pod_list(pods);
	k8s_state_t whole(true, 2);
	apply_whole(document, whole);
	ASSERT_EQ(static_cast<size_t>(pods), whole.m_pods.size());

	k8s_handler::limits limits = m_limits;
	// With no time to spend, a pass stops after one run of items, which lets the test see the list
	// partly applied.
	limits.list_slice_ms = 0;
	k8s_handler::set_limits(limits);
	fake_k8s_api api;
	api.answer(s_pod_list_path, {http_sized_response(document)});
	k8s client(api.url(), true);
	ASSERT_NE(-1, pump(client, [&] { return client.count(k8s_component::K8S_POD) > 0; }));
	// A run per pass over the queue, two passes a step: never the whole list in one call.
	EXPECT_GT(static_cast<size_t>(pods), client.count(k8s_component::K8S_POD));
	ASSERT_LT(0, pump(client, [&] { return client.count(k8s_component::K8S_POD) == pods; }));

	EXPECT_EQ(every_pod_field(whole), every_pod_field(client.get_state()));
	ASSERT_EQ(1u, whole.get_capture_events_count());
	// The slices must add up to a single capture event for the list, not one per slice, and its
	// text must equal the event of the whole document.
	ASSERT_EQ(1u, client.get_state().get_capture_events_count());
	EXPECT_EQ(whole.dequeue_capture_event(), client.get_state().dequeue_capture_event());
}

TEST_F(k8s_list_test, an_item_the_filter_refuses_is_dropped_alone)
{
	// A bare string has none of the fields the filter asks for, so it is refused. It stands
	// between valid items to show that its neighbours are still applied.
	const std::string document = R"({"kind":"PodList","apiVersion":"v1","items":[)" +
	                             varied_pod_items(3) + R"(,"not a pod",)" +
	                             varied_pod_items(2) + "]}\n";
	fake_k8s_api api;
	api.answer(s_pod_list_path, {http_sized_response(document)});
	k8s client(api.url(), true);
	ASSERT_NE(-1, pump(client, [&]
	                   { return m_log.count("K8s pods: dropping an item of the list") > 0; }));
	// The second run of names repeats the first's uids: five items, three records.
	EXPECT_EQ(3u, client.count(k8s_component::K8S_POD));
	EXPECT_EQ(1u, m_log.count("K8s pods: dropping an item of the list"));
}

TEST_F(k8s_list_test, a_list_over_the_limit_is_refused_with_a_warning)
{
	struct row
	{
		int pods;
		uint32_t limit;
		bool held;
	};
	const std::vector<row> rows = {{200, 65536, false}, {50, 65536, true}};
	for(const row &r : rows)
	{
		const std::string document = varied_pod_list(r.pods);
		// Checks that each row still falls on its intended side of the limit, should the generated
		// pods change size.
		ASSERT_EQ(r.held, document.size() < r.limit) << r.pods;
		k8s_handler::limits limits = m_limits;
		limits.list_max_bytes = r.limit;
		k8s_handler::set_limits(limits);
		// The warning is counted per row, so lines from the row before must go first.
		m_log.clear();
		fake_k8s_api api;
		api.answer(s_pod_list_path, {http_sized_response(document)});
		k8s client(api.url(), true);
		const std::string warning =
		    "K8s pods list from " + api.url() + s_pod_list_path +
		    "?fieldSelector=status.phase!=Failed,status.phase!="
		    "Unknown,status.phase!=Succeeded&pretty=false is over " +
		    std::to_string(r.limit) + " bytes (the list size limit), refused";
		// The wait ends on what the row expects, the pods or the warning; the checks after it then
		// make sure that the other outcome did not happen as well.
		const int steps = pump(
		    client,
		    [&]
		    {
			    return r.held ? client.count(k8s_component::K8S_POD) ==
			                        static_cast<size_t>(r.pods)
			                  : m_log.count(warning) > 0;
		    },
		    500);
		ASSERT_NE(-1, steps) << r.pods;
		EXPECT_EQ(r.held ? 0u : 1u, m_log.count(warning)) << r.pods;
		// A held list logs no warning, and severity_of is expected to give 0 for a line that was
		// not logged.
		EXPECT_EQ(r.held ? 0 : static_cast<int>(trovi_logger::SEV_WARNING),
		          m_log.severity_of(warning));
		EXPECT_EQ(r.held ? static_cast<size_t>(r.pods) : 0u,
		          client.count(k8s_component::K8S_POD));
		if(!r.held)
		{
			// Counted as a failed connection: the kind is dropped and asked again
			// later.
			pump(
			    client, [&] { return m_log.count("K8s: pods connection error") > 0; },
			    50);
			EXPECT_EQ(1u, m_log.count("K8s: pods connection error"));
		}
	}
}
} // namespace
