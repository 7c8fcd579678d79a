#include "user_event/user_event.h"

#include <gtest/gtest.h>

namespace
{
using types = user_event_meta_t::type_set;

TEST(user_event_filter, wildcard_types_and_lookups)
{
	user_event_filter_t filter;
	filter.add(user_event_meta_t("Docker", types{"all"}));
	EXPECT_TRUE(filter.allows_all("docker"));
	EXPECT_TRUE(filter.has("Docker", "all"));
	EXPECT_TRUE(filter.has("docker", "ALL"));
	EXPECT_FALSE(filter.has("Docker", "start"));
	EXPECT_TRUE(filter.allows(user_event_meta_t("Docker", types{"start"})));
	EXPECT_FALSE(filter.allows(user_event_meta_t("kubernetes", types{"start"})));
}

TEST(user_event_filter, add_replaces_only_an_all_entry)
{
	user_event_filter_t filter;
	filter.add(user_event_meta_t("Docker", types{"all"}));
	filter.add(user_event_meta_t("Docker", types{"start"}));
	ASSERT_EQ(1u, filter.entries().size());
	EXPECT_TRUE(filter.has("docker", "start"));
	filter.add(user_event_meta_t("docker", types{"stop"}));
	EXPECT_TRUE(filter.has("docker", "start"));
	EXPECT_FALSE(filter.has("docker", "stop"));
	EXPECT_FALSE(filter.allows(user_event_meta_t("docker", types{"start", "stop"})));
	EXPECT_TRUE(filter.allows(user_event_meta_t("docker", types{})));
}

TEST(user_event_filter, all_kind_takes_over)
{
	user_event_filter_t filter;
	filter.add(user_event_meta_t("pod", types{"Killing"}));
	filter.add(user_event_meta_t("all", types{"all"}));
	filter.add(user_event_meta_t("node", types{"x"}));
	ASSERT_EQ(1u, filter.entries().size());
	EXPECT_TRUE(filter.allows_all("node"));
	EXPECT_EQ("\nall:all, ", filter.to_string());
}

TEST(user_event_filter, text_form_in_kind_order)
{
	user_event_filter_t filter;
	filter.add(user_event_meta_t("pod", types{"Killing", "failed"}));
	filter.add(user_event_meta_t("Node", types{}));
	filter.add(user_event_meta_t("deployment", types{"all"}));
	EXPECT_EQ("\ndeployment:all, \npod:failed, Killing, ", filter.to_string());
	filter.remove("POD");
	EXPECT_EQ(filter.end(), filter.get("pod"));
}

class recording_callback : public user_event_logger::callback
{
public:
	void log(const trovi_user_event &event, user_event_logger::severity sev) override
	{
		m_text = event.to_string();
		m_sev = sev;
	}
	std::string m_text;
	int m_sev = -1;
};

TEST(user_event_logger, dispatches_to_registered_callback)
{
	EXPECT_TRUE(user_event_logger::get_callback()->is_null());
	auto cb = std::make_shared<recording_callback>();
	user_event_logger::register_callback(cb);
	EXPECT_FALSE(user_event_logger::get_callback()->is_null());
	trovi_user_event event(12, "n", "d", "s='x'", {{"b", "2"}, {"a", "1"}}, 3);
	user_event_logger::log(event, user_event_logger::SEV_EVT_ERROR);
	EXPECT_EQ("timestamp: 12\nname: n\ndescription: d\"\nscope: s='x'\"\npriority: 3\ntags:\n  "
	          "a: 1\n  b: 2",
	          cb->m_text);
	EXPECT_EQ(3, cb->m_sev);
	user_event_logger::register_callback(nullptr);
	EXPECT_TRUE(user_event_logger::get_callback()->is_null());
	EXPECT_EQ("timestamp: 0\nname: \ndescription: \"\nscope: \"\n",
	          trovi_user_event().to_string());
}
} // namespace
