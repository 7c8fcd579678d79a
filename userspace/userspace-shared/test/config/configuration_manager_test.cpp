#include "config/configuration_manager.h"
#include "config/type_config.h"
#include "config/yaml_configuration.h"
#include "config/yaml_configuration_exception.h"

#include "logging/common_logger.h"

#include "capture_channel.h"

#include <json/json.h>

#include <gtest/gtest.h>

namespace
{
configuration_manager &registry()
{
	return *configuration_manager::instance();
}
} // namespace

TEST(configuration_manager, first_unit_keeps_its_key)
{
	type_config<int> first(1, "", "cm_dup", "", "");
	{
		type_config<int> second(2, "", "cm_dup", "", "");
		EXPECT_EQ(registry().get_configuration_unit("cm_dup"), &first);
	}
	EXPECT_EQ(registry().get_configuration_unit("cm_dup"), &first);

	type_config<int> nameless(3, "", "", "", "");
	EXPECT_FALSE(registry().is_registered(""));
}

TEST(configuration_manager, typed_lookups_warn_on_missing_or_other_type)
{
	type_config<unsigned int> unit(1, "", "cm_typed", "", "");
	EXPECT_EQ(registry().get_config<unsigned int>("cm_typed"), &unit);
	EXPECT_EQ(registry().get_mutable_config<unsigned int>("cm_typed"), &unit);

	testing::internal::CaptureStdout();
	EXPECT_EQ(registry().get_config<bool>("cm_typed"), nullptr);
	EXPECT_EQ(registry().get_mutable_config<bool>("cm_missing"), nullptr);
	const std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_NE(printed.find("Warning: config \"cm_typed\" should not be nullptr\n"),
	          std::string::npos)
	    << printed;
	EXPECT_NE(printed.find("Warning: config \"cm_missing\" should not be nullptr\n"),
	          std::string::npos)
	    << printed;
	EXPECT_EQ(printed.front(), '[');
}

TEST(configuration_manager, missing_key_is_also_logged)
{
	Poco::AutoPtr<capture_channel> channel;
	Poco::Logger &logger = capture_logger("configuration_manager_console", channel);
	g_log = std::make_unique<common_logger>(
	    nullptr, &logger, Poco::Message::PRIO_WARNING, Poco::Message::PRIO_WARNING,
	    std::vector<std::string>{}, std::vector<std::string>{});
	type_config<int> unit(1, "", "cm_logged", "", "");
	testing::internal::CaptureStdout();
	EXPECT_EQ(registry().get_config<bool>("cm_logged"), nullptr);
	EXPECT_TRUE(channel->texts().empty());
	EXPECT_EQ(registry().get_config<bool>("cm_not_there"), nullptr);
	testing::internal::GetCapturedStdout();
	g_log.reset();
	const auto texts = channel->texts();
	ASSERT_EQ(texts.size(), 1u);
	EXPECT_NE(texts[0].find("configuration_manager:"), std::string::npos);
	EXPECT_NE(texts[0].find(": config \"cm_not_there\" should not be nullptr"),
	          std::string::npos)
	    << texts[0];
}

TEST(configuration_manager, init_runs_every_init_before_any_hook)
{
	type_config<int> x(0, "", "cm_order", "x", "");
	int seen = -1;
	type_config<int> y(0, "", "cm_order", "y", "");
	y.post_init(
	    [&seen](type_config<int> &) {
		    seen = configuration_manager::instance()
		               ->get_config<int>("cm_order.x")
		               ->get_value();
	    });
	// Hook on the unit that sorts first reads the one that sorts after it.
	type_config<int> a(0, "", "cm_order", "a", "");
	a.post_init(
	    [&seen](type_config<int> &self) {
		    self.set(configuration_manager::instance()
		                 ->get_config<int>("cm_order.y")
		                 ->get_value());
	    });

	registry().init_config(yaml_configuration(std::string("cm_order:\n  x: 4\n  y: 6\n")));
	EXPECT_EQ(seen, 4);
	EXPECT_EQ(a.get_value(), 6);
}

TEST(configuration_manager, init_stops_at_alternate_key_clash)
{
	type_config<int> clash(0, "", "cm_stop", "a", "");
	clash.alternate_key("cm_stop_alt", "", "");
	type_config<int> later(0, "", "cm_stop", "b", "");
	later.set(99);
	bool hook_ran = false;
	later.post_init([&hook_ran](type_config<int> &) { hook_ran = true; });
	EXPECT_THROW(registry().init_config(yaml_configuration(
	                 std::string("cm_stop:\n  a: 1\n  b: 2\ncm_stop_alt: 3\n"))),
	             yaml_configuration_exception);
	EXPECT_EQ(later.get_value(), 99);
	EXPECT_FALSE(hook_ran);
}

TEST(configuration_manager, key_order_is_bytewise)
{
	type_config<int> ab(0, "", "cmk_ab", "", "");
	type_config<int> a_b(0, "", "cmk_a_b", "", "");
	type_config<int> a(0, "", "cmk_a", "", "");
	type_config<int> a_dot_b(0, "", "cmk_a", "b", "");
	std::vector<std::string> order;
	registry().print_config(
	    [&order](const std::string &line)
	    {
		    if(line.compare(0, 4, "cmk_") == 0)
		    {
			    order.push_back(line);
		    }
	    });
	EXPECT_EQ(order,
	          (std::vector<std::string>{"cmk_a: 0", "cmk_a.b: 0", "cmk_a_b: 0", "cmk_ab: 0"}));
	// The unit under the key alone and the one under its subkey share one key line.
	EXPECT_NE(registry().to_yaml().find("\ncmk_a: 0\n  b: 0\ncmk_a_b: 0\ncmk_ab: 0\n"),
	          std::string::npos)
	    << registry().to_yaml();
}

TEST(configuration_manager, print_needs_a_callable_callback)
{
	type_config<int> shown(1, "", "cmp_shown", "", "");
	EXPECT_THROW(registry().print_config(std::function<void(const std::string &)>()),
	             std::bad_function_call);
}

TEST(configuration_manager, print_skips_hidden_and_exports_keep_them)
{
	type_config<int> shown(1, "", "cmh_shown", "", "");
	type_config<int> hidden(2, "hidden one", "cmh_hidden", "", "");
	hidden.hidden(true);
	std::vector<std::string> lines;
	registry().print_config(
	    [&lines](const std::string &line)
	    {
		    if(line.compare(0, 4, "cmh_") == 0)
		    {
			    lines.push_back(line);
		    }
	    });
	EXPECT_EQ(lines, std::vector<std::string>{"cmh_shown: 1"});
	EXPECT_NE(registry().to_yaml().find("\ncmh_hidden: 2\n"), std::string::npos);

	Json::Value parsed;
	ASSERT_TRUE(Json::Reader().parse(registry().to_json(), parsed));
	bool found = false;
	for(const Json::Value &entry : parsed["configs"])
	{
		if(entry.isMember("cmh_hidden"))
		{
			found = true;
			EXPECT_EQ(entry["cmh_hidden"]["value"].asString(), "2");
			EXPECT_EQ(entry["cmh_hidden"]["description"].asString(), "hidden one");
		}
	}
	EXPECT_TRUE(found);
}

TEST(configuration_manager, credentials_are_masked_everywhere)
{
	type_config<std::string> password("s3cret", "", "cmc_http_proxy", "proxy_password", "");
	auto token = type_config_builder<std::string>("t0ken", "", "cmc_api", "token", "")
	                 .hidden()
	                 .credential()
	                 .build();
	type_config<std::string> plain("visible", "", "cmc_plain", "", "");
	EXPECT_TRUE(password.credential());
	EXPECT_FALSE(plain.credential());

	const std::string yaml = registry().to_yaml();
	const std::string json = registry().to_json();
	std::string printed;
	registry().print_config([&printed](const std::string &line) { printed += line + "\n"; });
	for(const std::string *text : {&yaml, &json, static_cast<const std::string *>(&printed)})
	{
		EXPECT_EQ(text->find("s3cret"), std::string::npos);
		EXPECT_EQ(text->find("t0ken"), std::string::npos);
	}
	EXPECT_NE(yaml.find("proxy_password: ********"), std::string::npos);
	EXPECT_NE(yaml.find("cmc_plain: visible"), std::string::npos);
	EXPECT_NE(printed.find("cmc_http_proxy.proxy_password: ********"), std::string::npos);
	EXPECT_EQ(password.get_value(), "s3cret");
}

TEST(configuration_manager, to_yaml_nests_by_key_parts)
{
	type_config<int> a(1, "", "zzz_a", "", "");
	type_config<bool> bc(true, "", "zzz_b", "c", "");
	type_config<std::string> bd("x", "", "zzz_b", "d", "");
	type_config<int> bef(5, "", "zzz_b", "e", "f");
	const std::string yaml = registry().to_yaml();
	const std::string expected = "\nzzz_a: 1\nzzz_b:\n  c: true\n  d: x\n  e:\n    f: 5\n";
	ASSERT_GE(yaml.size(), expected.size());
	EXPECT_EQ(yaml.substr(yaml.size() - expected.size()), expected) << yaml;
	EXPECT_EQ(yaml.front(), '\n');
}

TEST(configuration_manager, set_in_config_map_keeps_existing_entries)
{
	type_config<int> set_unit(0, "", "cms_set", "", "");
	type_config<int> unset_unit(0, "", "cms_unset", "", "");
	set_unit.init(yaml_configuration(std::string("cms_set: 1\n")));
	std::map<std::string, bool> out{{"cms_unset", true}};
	registry().populate_set_in_config_map(out);
	EXPECT_TRUE(out.at("cms_set"));
	EXPECT_TRUE(out.at("cms_unset"));
}
