// Discovery replies reduced to strings.
#include "json_text.h"
#include "k8s/api/k8s_api_handler.h"
#include "trovi_log_lines.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

namespace
{
const char *const s_unusable =
    "K8s API handler error: could not extract API versions or extensions from JSON.";

std::unique_ptr<k8s_api_handler> passive_handler()
{
	// Without a collector the handler never connects.
	return std::make_unique<k8s_api_handler>(nullptr, "http://127.0.0.1:1", "/api", ".versions",
	                                         "1.1", nullptr, nullptr, false, 104857600, 1000);
}

TEST(k8s_api_handler_test, replies)
{
	struct row
	{
		std::string reply;
		std::vector<std::string> collected;
		bool error;
		bool received;
		std::string line;
	};
	for(const row &r : std::vector<row>{
	        {R"(["v1"])", {"v1"}, false, true, ""},
	        {R"("v1")", {"v1"}, false, true, ""},
	        {R"([])", {}, false, true, ""},
	        {R"(["daemonsets",{"a":1},"deployments"])",
	         {"daemonsets"},
	         true,
	         false,
	         s_unusable},
	        {R"({"a":1})", {}, true, false, s_unusable},
	        {"null", {}, true, false, "K8s API handler error: json is null."},
	    })
	{
		trovi_log_lines log;
		auto handler = passive_handler();
		handler->handle_json(parse_json(r.reply));
		EXPECT_EQ(r.collected, handler->m_extensions) << r.reply;
		EXPECT_EQ(r.error, handler->m_error) << r.reply;
		EXPECT_EQ(r.received, handler->data_received()) << r.reply;
		if(!r.line.empty())
		{
			EXPECT_EQ(1u, log.count(r.line)) << r.reply;
		}
	}
}

TEST(k8s_api_handler_test, has_matches_whole_strings_and_replies_append)
{
	auto handler = passive_handler();
	handler->handle_json(parse_json(R"(["v1"])"));
	EXPECT_TRUE(handler->has("v1"));
	for(const char *other : {"v", "V1", "v1 ", ""})
	{
		EXPECT_FALSE(handler->has(other)) << other;
	}
	handler->handle_json(parse_json(R"("v2")"));
	EXPECT_TRUE(handler->has("v1"));
	EXPECT_TRUE(handler->has("v2"));
	// A later unusable reply clears nothing but sets the error.
	handler->handle_json(parse_json(R"({"x":1})"));
	EXPECT_TRUE(handler->m_error);
	EXPECT_EQ(2u, handler->m_extensions.size());
}
} // namespace
