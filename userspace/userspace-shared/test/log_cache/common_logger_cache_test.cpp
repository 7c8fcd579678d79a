#include "logging/common_logger.h"
#include "logging/common_logger_cache.h"
#include "logging/log_sink.h"

#include "capture_channel.h"

#include <gtest/gtest.h>

// The cache is process-wide; this program holds only this test, so nothing
// else fills it.
TEST(common_logger_cache, saves_before_the_logger_and_replays_in_order)
{
	ASSERT_FALSE(g_log);
	const log_sink early("/src/early_file.cpp", "area");
	EXPECT_TRUE(early.is_enabled(Poco::Message::PRIO_TRACE));
	for(int i = 0; i < 1001; ++i)
	{
		early.log(i == 1 ? Poco::Message::PRIO_TRACE : Poco::Message::PRIO_INFORMATION, 10,
		          "line %d", i);
	}

	// Replay without a logger keeps the lines.
	common_logger_cache::log_and_purge(std::chrono::milliseconds(1));

	Poco::AutoPtr<capture_channel> channel;
	Poco::Logger &logger = capture_logger("cache_console", channel);
	// Overrides in force at replay time filter the replayed lines.
	g_log = std::make_unique<common_logger>(
	    nullptr, &logger, Poco::Message::PRIO_WARNING, Poco::Message::PRIO_WARNING,
	    std::vector<std::string>{}, std::vector<std::string>{"area: debug"});
	common_logger_cache::log_and_purge(std::chrono::milliseconds(1));

	const auto texts = channel->texts();
	ASSERT_EQ(texts.size(), 1000u);
	EXPECT_EQ(texts[0], "The common logger cache reached max capacity.");
	EXPECT_EQ(texts[1], "area:early_file:10: line 0");
	EXPECT_EQ(texts[2], "area:early_file:10: line 2");
	EXPECT_EQ(texts.back(), "area:early_file:10: line 999");

	// Everything was taken: a second replay writes nothing.
	channel->clear();
	common_logger_cache::log_and_purge(std::chrono::milliseconds(1));
	EXPECT_TRUE(channel->texts().empty());
	g_log.reset();
}
