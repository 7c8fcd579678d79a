// Mutated helper replies: every one is refused or parsed into records whose
// writing stays within its limit and never keeps more than was offered.
#include "jmx/jmx_proxy.h"
#include "limits/metric_limits.h"

#include "log_capture.h"
#include "text_mutation.h"

#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
const char *const s_seeds[] = {
    R"({"body":[{"pid":1,"name":"a","beans":[{"name":"b","attributes":[{"name":"keep.x","alias":"y.drop","value":3,"type":1,"unit":2,"scale":4,"segment_by":{"k":"v"}}]}]}]})",
    R"({"body":{"p":{"pid":2,"name":"c","beans":{"b":{"name":"d","attributes":[{"name":"u","subattributes":[{"name":"v","subattributes":[{"name":"w","value":1}]}]}]}}}}})",
    R"({"body":[{"pid":3,"beans":[{"attributes":[{"name":"a","value":"s"},{"name":"b","value":1,"subattributes":[]}]}]},{"pid":3},{"pid":"x"}]})",
};

const std::vector<std::string> s_pieces = {"{",
                                           "}",
                                           "[",
                                           "]",
                                           ",",
                                           ":",
                                           "\"",
                                           "\"name\":",
                                           "null",
                                           "1e400",
                                           "-1",
                                           "true",
                                           "\"value\":",
                                           "\\u0000",
                                           "\xff",
                                           "\"pid\":",
                                           "\"subattributes\":[",
                                           "\"segment_by\":"};

// At most 6 edits, erasing up to 8 bytes, repeating a stretch of up to 32 bytes 20 times.
const tvx_test::mutation_limits c_limits{6, 8, 32, 20};
} // namespace

TEST(jmx_reply_mutation, records_stay_within_their_reply_and_limit)
{
	tvx_test::log_capture log(Poco::Message::PRIO_FATAL);
	const auto limits = std::make_shared<metric_limits>(
	    std::vector<user_configured_filter>{{"*.drop*", false}, {"keep*", true}}, 16, 60);
	std::mt19937 random(62);
	size_t parsed = 0;
	for(int round = 0; round < 3000; ++round)
	{
		const std::string text =
		    tvx_test::mutate_text(random, s_seeds[round % 3], s_pieces, c_limits);
		const auto processes = jmx_proxy::parse_metrics(text.data(), text.size(),
		                                                round % 2 == 0 ? limits : nullptr);
		parsed += processes.empty() ? 0 : 1;
		for(const auto &entry : processes)
		{
			const java_process &process = entry.second;
			ASSERT_EQ(entry.first, process.pid()) << text;
			size_t kept = 0;
			for(const java_bean &bean : process.beans())
			{
				ASSERT_FALSE(bean.attributes().empty()) << text;
				ASSERT_LE(bean.attributes().size(), bean.total_metrics()) << text;
				kept += bean.attributes().size();
			}
			ASSERT_LE(kept, process.total_metrics()) << text;
			const unsigned limit = static_cast<unsigned>(round % 4);
			tavrixproto::java_info out;
			const unsigned written =
			    process.to_protobuf(&out, 1 + round % 3, limit, "process", 1500);
			ASSERT_LE(written, limit) << text;
			ASSERT_LE(written, kept) << text;
		}
	}
	EXPECT_GT(parsed, 100u) << "the mutations must leave many replies usable";
}
