/*
 * Checks the custom container resolver from thread data to result: environment and cgroups go in,
 * and a container id, a stored container and log lines come out. In the fixture a resolve() call
 * runs through the container manager, the listener and the analyzer before it reaches the
 * resolver's rules. A test sets the patterns, enables the resolver, adds processes and then looks
 * at what the manager holds. Clock and log are under the test's control, so deadlines and warnings
 * can be compared exactly. The settings tests at the end build resolvers directly, without the
 * fixture.
 */
#include "agent_platform_scope.h"
#include "analyzer/trovi_analyzer.h"
#include "captured_log.h"
#include "config/type_config.h"
#include "containers/custom_container.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "inspector/trovi.h"
#include "parser/trovi_parser.h"
#include "recording_fd_listener.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_clock_scope.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using custom_container::resolver;
using custom_container::subst_template;

// Start of the test clock in seconds. Container deadlines are in nanoseconds, so comparisons with
// them have to scale it.
constexpr int64_t NOW_S = 1700000000;
// Common start of the refusal message, without the id and pid that follow it, so that counting it
// adds up refusals of different containers.
const char *const LIMIT_WARNING = "Custom container limit exceeded, ignoring new container";

std::unique_ptr<Poco::RegularExpression> regex(const std::string &text)
{
	return std::make_unique<Poco::RegularExpression>(text);
}

/** Hands every resolution to the analyzer, as the analyzer's own listener does. */
class resolving_listener : public recording_fd_listener
{
public:
	explicit resolving_listener(trovi_analyzer &analyzer) : m_analyzer(analyzer) {}
	bool on_resolve_container(trovi_container_manager *manager, trovi_threadinfo *tinfo,
	                          bool query_os_if_not_found) override
	{
		return m_analyzer.resolve_custom_container(manager, tinfo, query_os_if_not_found);
	}

private:
	// Held by reference, so the listener must not outlive the analyzer; the fixture ensures this
	// by declaring the listener after it.
	trovi_analyzer &m_analyzer;
};

// Gives the analyzer a fresh resolver and returns a reference through which the test configures
// it. The analyzer is the owner, so the reference must not be used once another resolver, or
// nullptr, has been set.
resolver &install_resolver(trovi_analyzer &analyzer)
{
	auto owned = std::make_unique<resolver>();
	// Taken before the move, because owned no longer points to the resolver afterwards.
	resolver &custom = *owned;
	analyzer.set_custom_container_resolver(std::move(owned));
	return custom;
}

// Going through the whole chain shows more than the resolver's own verdict: the manager must also
// store the container under the id that was written to the thread.
class custom_resolver : public ::testing::Test
{
protected:
	custom_resolver() { m_inspector.get_parser()->set_fd_listener(&m_listener); }
	// Detaches the listener in the destructor body, before the members go. m_listener is destroyed
	// ahead of m_inspector, whose parser would otherwise be left with a pointer to a dead object.
	~custom_resolver() override { m_inspector.get_parser()->set_fd_listener(nullptr); }

	// Adds a process with the given environment and cgroups to the inspector. The thread is handed
	// to add_thread and not deleted here; the returned pointer is for resolving it and reading its
	// container id. Passing the pid of an earlier process as ppid builds the ancestor chain that
	// the environment rules can climb.
	trovi_threadinfo *add_process(int64_t pid, int64_t ppid, std::vector<std::string> env,
	                              trovi_threadinfo::cgroups_t cgroups = {})
	{
		auto *tinfo = new trovi_threadinfo(&m_inspector);
		// Equal tid and pid make this the main thread of its process.
		tinfo->m_tid = tinfo->m_pid = pid;
		tinfo->m_ptid = ppid;
		tinfo->m_comm = "proc" + std::to_string(pid);
		tinfo->m_env = std::move(env);
		tinfo->m_cgroups = std::move(cgroups);
		EXPECT_TRUE(m_inspector.add_thread(tinfo)) << pid;
		return tinfo;
	}

	// Resolves without asking the operating system, so the result depends just on the data given
	// to add_process.
	bool resolve(trovi_threadinfo *tinfo) { return m_manager.resolve_container(tinfo, false); }

	/** An enabled resolver with an environment rule on APP and the id template <APP>. */
	void enable_app_rule(int limit = 50)
	{
		m_resolver.set_environ_match("APP", regex("\\w+"));
		m_resolver.set_id_pattern(subst_template("<APP>"));
		m_resolver.set_max(limit);
		m_resolver.set_max_id_length(12);
		// Comes last, since set_enabled(true) throws while the id template or both kinds of match
		// rule are missing. Tests that need name, image or label patterns set them before calling
		// this helper.
		m_resolver.set_enabled(true);
	}

	// Returns the manager's current object for id, or null if there is none. Tests compare these
	// pointers to tell whether a container was replaced or left as it was.
	std::shared_ptr<const trovi_container_info> stored(const std::string &id) const
	{
		return m_manager.get_container(id);
	}

	// Declaration order matters from here on: m_manager refers into m_inspector, install_resolver
	// needs a constructed m_analyzer, and m_listener keeps a reference to that analyzer.
	trovi_clock_scope m_clock{NOW_S};
	captured_log m_log;
	trovi m_inspector;
	trovi_container_manager &m_manager = m_inspector.m_container_manager;
	trovi_analyzer m_analyzer{nullptr};
	resolver &m_resolver = install_resolver(m_analyzer);
	resolving_listener m_listener{m_analyzer};
};

// Both threads carry the same environment and the same LXC cgroup. With a resolver the custom rule
// wins and the id is shop; without one the analyzer declines, the manager goes on to its engines,
// and the id is web01.
TEST_F(custom_resolver, engines_are_asked_when_the_analyzer_holds_no_resolver)
{
	enable_app_rule();
	trovi_threadinfo *custom = add_process(5, 1, {"APP=shop"}, {{"cpu", "/lxc/web01"}});
	ASSERT_TRUE(resolve(custom));
	EXPECT_EQ(CT_CUSTOM, stored("shop")->m_type);

	// Takes the resolver away from the analyzer, so m_resolver must not be used in the rest of
	// this test.
	m_analyzer.set_custom_container_resolver(nullptr);
	trovi_threadinfo *lxc = add_process(6, 1, {"APP=shop"}, {{"cpu", "/lxc/web01"}});
	EXPECT_FALSE(m_analyzer.resolve_custom_container(&m_manager, lxc, false));
	ASSERT_TRUE(resolve(lxc));
	EXPECT_EQ("web01", lxc->m_container_id);
	EXPECT_EQ(CT_LXC, stored("web01")->m_type);
}

// The rule is tried on the cgroups in their order, whatever the subsystem: cpu fails, pids gives
// one, and memory with two is not considered. With no name template the container's name is its
// id.
TEST_F(custom_resolver, first_matching_cgroup_of_any_subsystem_is_recorded)
{
	m_resolver.set_cgroup_match(regex("^/custom/(\\w+)"));
	m_resolver.set_id_pattern(subst_template("<cgroup:1>"));
	m_resolver.set_max(50);
	m_resolver.set_max_id_length(12);
	m_resolver.set_enabled(true);
	std::vector<std::pair<std::string, trovi_threadinfo *>> seen;
	m_manager.subscribe_on_new_container(
	    [&seen](const trovi_container_info &info, trovi_threadinfo *thread)
	    { seen.emplace_back(info.m_id, thread); });
	trovi_threadinfo *tinfo = add_process(
	    10, 1, {},
	    {{"cpu", "/user.slice"}, {"pids", "/custom/one"}, {"memory", "/custom/two"}});
	ASSERT_TRUE(resolve(tinfo));
	// Resolving the same thread again still succeeds, but must not announce the container a second
	// time; seen keeps one entry.
	ASSERT_TRUE(resolve(tinfo));
	ASSERT_EQ(1u, seen.size());
	EXPECT_EQ("one", seen[0].first);
	EXPECT_EQ(tinfo, seen[0].second);
	EXPECT_EQ("one", tinfo->m_container_id);
	auto info = stored("one");
	ASSERT_NE(nullptr, info);
	EXPECT_EQ(CT_CUSTOM, info->m_type);
	EXPECT_EQ("one", info->m_name);

	trovi_threadinfo *host = add_process(11, 1, {}, {{"cpu", "/user.slice"}});
	EXPECT_FALSE(resolve(host));
	EXPECT_EQ("", host->m_container_id);
	// A thread without cgroups has nothing for the rule to match, which counts as no match and not
	// as an error.
	trovi_threadinfo *none = add_process(12, 1, {}, {});
	EXPECT_FALSE(resolve(none));
}

// A thread that lacks a ruled variable is judged by its ancestors. Process 22 has neither APP nor
// ZONE, 21 has APP but no ZONE, and 20 has both, so the id becomes web-eu-3. Tags without a rule,
// such as IMAGE, are read from the environment that satisfied the rules: the image is
// registry/web, not the child's own registry/child.
TEST_F(custom_resolver, grandparent_environment_satisfies_rules_and_feeds_plain_tags)
{
	m_resolver.set_environ_match("APP", regex("(\\w+)"));
	m_resolver.set_environ_match("ZONE", regex("eu-\\d"));
	m_resolver.set_id_pattern(subst_template("<APP:1>-<ZONE>"));
	m_resolver.set_image_pattern(subst_template("<IMAGE>"));
	m_resolver.set_max(50);
	m_resolver.set_max_id_length(20);
	m_resolver.set_enabled(true);
	add_process(20, 1, {"APP=web", "ZONE=eu-3", "IMAGE=registry/web"});
	add_process(21, 20, {"APP=web", "IMAGE=registry/parent"});
	trovi_threadinfo *child = add_process(22, 21, {"IMAGE=registry/child"});
	ASSERT_TRUE(resolve(child));
	EXPECT_EQ("web-eu-3", child->m_container_id);
	EXPECT_EQ("registry/web", stored("web-eu-3")->m_image);
}

// Every ruled variable has to match, and the first entry of a variable decides. In the second case
// APP=api fails web$ and the later APP=web is not a second chance. The last two cases lack a
// variable, and no parent process was added that could supply it.
TEST_F(custom_resolver, ruled_variable_that_does_not_match_fails_the_thread_at_once)
{
	m_resolver.set_environ_match("APP", regex("web$"));
	m_resolver.set_environ_match("ZONE", regex("eu"));
	m_resolver.set_id_pattern(subst_template("<APP>"));
	m_resolver.set_max(50);
	m_resolver.set_enabled(true);
	struct
	{
		std::vector<std::string> env;
		bool accepted;
	} cases[] = {
	    {{"APP=web", "ZONE=eu"}, true},
	    {{"APP=api", "ZONE=eu", "APP=web"}, false},
	    {{"ZONE=us", "APP=web"}, false},
	    {{"APP=web"}, false},
	    {{}, false},
	};
	int64_t pid = 30;
	for(const auto &c : cases)
	{
		trovi_threadinfo *tinfo = add_process(pid++, 1, c.env);
		EXPECT_EQ(c.accepted, resolve(tinfo)) << ::testing::PrintToString(c.env);
	}
}

// The value of ENV=production starts at offset 4 of the entry, whereas ^ holds at offset 0. So
// ^prod finds nothing, although the value itself begins with prod.
TEST_F(custom_resolver, start_anchor_refers_to_the_whole_entry)
{
	// A separate resolver, called without the manager or the analyzer, so its own return value is
	// what gets checked.
	resolver direct;
	direct.set_environ_match("ENV", regex("^prod"));
	direct.set_id_pattern(subst_template("<ENV>"));
	direct.set_max(50);
	direct.set_enabled(true);
	trovi_threadinfo *tinfo = add_process(39, 1, {"ENV=production"});
	EXPECT_FALSE(direct.resolve(&m_manager, tinfo, false));
	EXPECT_EQ("", tinfo->m_container_id);
}

// With a maximum of 12, the 20 letters are cut after l. The second value is exactly 12 characters
// long, so nothing is cut and its space, quotes, bar and backslash each turn into an underscore. A
// maximum of -1 switches the cut off.
TEST_F(custom_resolver, id_is_cut_to_the_maximum_length_then_sanitized)
{
	m_resolver.set_environ_match("APP", regex(".+"));
	m_resolver.set_id_pattern(subst_template("<APP>"));
	m_resolver.set_max(50);
	struct
	{
		int max_id_length;
		std::string value;
		std::string id;
	} cases[] = {
	    {12, "abcdefghijklmnopqrst", "abcdefghijkl"},
	    {12, "ab cd\"e'f|g\\", "ab_cd_e_f_g_"},
	    {12, "short", "short"},
	    {-1, "abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},
	};
	int64_t pid = 40;
	for(const auto &c : cases)
	{
		m_resolver.set_max_id_length(c.max_id_length);
		m_resolver.set_enabled(true);
		trovi_threadinfo *tinfo = add_process(pid++, 1, {"APP=" + c.value});
		resolve(tinfo);
		EXPECT_EQ(c.id, tinfo->m_container_id) << c.value;
	}
}

// x* matches zero characters at the start of abc. The rule is therefore satisfied, yet the id
// renders to nothing. Only this thread is refused; the resolver stays enabled for others.
TEST_F(custom_resolver, empty_id_is_refused_and_logged)
{
	m_resolver.set_environ_match("APP", regex("x*"));
	m_resolver.set_id_pattern(subst_template("<APP>"));
	m_resolver.set_max(50);
	m_resolver.set_enabled(true);
	trovi_threadinfo *tinfo = add_process(50, 1, {"APP=abc"});
	EXPECT_FALSE(resolve(tinfo));
	EXPECT_TRUE(
	    m_log.contains("Got empty container id for process 50, possibly a configuration "
	                   "error"));
	EXPECT_TRUE(m_resolver.get_enabled());
}

// \w+ has no capture groups, so group 0 is the highest one and <APP:4> cannot be rendered. Without
// a usable id template nothing can be resolved, so the resolver turns itself off.
TEST_F(custom_resolver, id_template_error_disables_the_resolver)
{
	m_resolver.set_environ_match("APP", regex("\\w+"));
	m_resolver.set_id_pattern(subst_template("<APP:4>"));
	m_resolver.set_max(50);
	m_resolver.set_enabled(true);
	EXPECT_FALSE(resolve(add_process(51, 1, {"APP=abc"})));
	EXPECT_TRUE(m_log.contains("Disabling custom container support due to error in "
	                           "configuration: Requested substitution of group 4 while maximum "
	                           "is 0"));
	EXPECT_FALSE(m_resolver.get_enabled());
	// Cleared so that the next check sees just the second thread: a disabled resolver declines it
	// without logging the error again.
	m_log.clear();
	EXPECT_FALSE(resolve(add_process(52, 1, {"APP=abc"})));
	EXPECT_FALSE(m_log.contains("Disabling custom container support"));
}

// The limit covers the containers of other engines too: dockerone and first fill the 2 places, so
// second is refused. A refusal still leaves the id on the thread, but no container is stored for
// it.
TEST_F(custom_resolver, limit_refuses_new_containers_and_warns_once_per_run_of_refusals)
{
	enable_app_rule(2);
	auto other = std::make_shared<trovi_container_info>();
	other->m_id = "dockerone";
	other->m_type = CT_DOCKER;
	m_manager.add_container(other);
	ASSERT_TRUE(resolve(add_process(60, 1, {"APP=first"})));

	trovi_threadinfo *refused = add_process(61, 1, {"APP=second"});
	EXPECT_FALSE(resolve(refused));
	EXPECT_EQ("second", refused->m_container_id);
	EXPECT_EQ(nullptr, stored("second"));
	EXPECT_TRUE(m_log.contains(
	    "Custom container limit exceeded, ignoring new container second of pid 61"));
	EXPECT_FALSE(resolve(add_process(62, 1, {"APP=third"})));
	EXPECT_EQ(1u, m_log.count(LIMIT_WARNING));

	// Joining a container that is already stored is allowed at the limit. It also ends the run of
	// refusals, so the fourth container logs the warning again and the count rises to 2.
	EXPECT_TRUE(resolve(add_process(63, 1, {"APP=first"})));
	EXPECT_FALSE(resolve(add_process(64, 1, {"APP=fourth"})));
	EXPECT_EQ(2u, m_log.count(LIMIT_WARNING));
}

// With a limit of 0 or more, one of these five containers could be refused; -1 means no limit, and
// the warning must stay absent as well.
TEST_F(custom_resolver, negative_limit_never_refuses)
{
	enable_app_rule(-1);
	for(int64_t pid = 70; pid < 75; ++pid)
	{
		EXPECT_TRUE(resolve(add_process(pid, 1, {"APP=c" + std::to_string(pid)}))) << pid;
	}
	EXPECT_EQ(5u, m_manager.get_containers().size());
	EXPECT_EQ(0u, m_log.count(LIMIT_WARNING));
}

// A new container with missing metadata gets a deadline 10 seconds after its creation. At 5
// seconds a thread with IMAGE can still fill in the image; at 11 seconds a thread with TIER comes
// too late and changes nothing.
TEST_F(custom_resolver, incremental_metadata_is_filled_only_inside_the_window)
{
	m_resolver.set_incremental_metadata(true);
	m_resolver.set_image_pattern(subst_template("<IMAGE>"));
	m_resolver.set_label_pattern("tier", subst_template("<TIER>"));
	enable_app_rule();
	ASSERT_TRUE(resolve(add_process(80, 1, {"APP=shop"})));
	auto first = stored("shop");
	EXPECT_EQ("", first->m_image);
	EXPECT_EQ(NOW_S * 1000000000ULL + 10000000000ULL, first->m_metadata_deadline);

	m_clock.set(NOW_S + 5);
	ASSERT_TRUE(resolve(add_process(81, 1, {"APP=shop", "IMAGE=shop:1"})));
	auto second = stored("shop");
	// A change stores a new object instead of altering the old one, which readers may still hold.
	// Since first keeps the old object alive, its address cannot be reused and the comparison
	// means something.
	EXPECT_NE(first.get(), second.get());
	EXPECT_EQ("shop:1", second->m_image);
	// The tier label is still missing, so the window stays open.
	EXPECT_NE(0u, second->m_metadata_deadline);

	m_clock.set(NOW_S + 11);
	ASSERT_TRUE(resolve(add_process(82, 1, {"APP=shop", "TIER=front"})));
	EXPECT_EQ(second.get(), stored("shop").get());
	EXPECT_EQ(0u, stored("shop")->m_labels.count("tier"));
}

// Within the window a label is written once. The second thread's TIER=back does not replace front,
// while zone, which the first thread could not supply, is added. A label that renders empty is
// left out of the map, hence the count of 0.
TEST_F(custom_resolver, inside_the_window_known_labels_stay_and_the_others_are_rendered)
{
	m_resolver.set_incremental_metadata(true);
	m_resolver.set_label_pattern("tier", subst_template("<TIER>"));
	m_resolver.set_label_pattern("zone", subst_template("<ZONE>"));
	enable_app_rule();
	ASSERT_TRUE(resolve(add_process(85, 1, {"APP=shop", "TIER=front"})));
	EXPECT_EQ("front", stored("shop")->m_labels.at("tier"));
	EXPECT_EQ(0u, stored("shop")->m_labels.count("zone"));

	m_clock.set(NOW_S + 5);
	ASSERT_TRUE(resolve(add_process(86, 1, {"APP=shop", "TIER=back", "ZONE=z1"})));
	auto info = stored("shop");
	EXPECT_EQ("front", info->m_labels.at("tier")) << "a known label is kept";
	EXPECT_EQ("z1", info->m_labels.at("zone"));
}

// The template has produced img-shop- by the time <X:2> fails, as X has no match rule. That
// partial text must not end up as the image, and the container itself is still created.
TEST_F(custom_resolver, an_image_template_failing_after_some_tokens_leaves_no_image)
{
	m_resolver.set_image_pattern(subst_template("img-<APP>-<X:2>"));
	enable_app_rule();
	ASSERT_TRUE(resolve(add_process(95, 1, {"APP=shop"})));
	EXPECT_EQ("", stored("shop")->m_image);
	EXPECT_EQ(1u,
	          m_log.count("Disabling custom container image due to error in configuration"));
}

// Name and label are both known from the first thread, so the deadline is 0 and a later thread
// with TIER=back leaves the very same object in place. The space in fr ont is sanitized as it
// would be in an id.
TEST_F(custom_resolver, complete_metadata_closes_the_window_at_creation)
{
	m_resolver.set_name_pattern(subst_template("n-<APP>"));
	m_resolver.set_label_pattern("tier", subst_template("<TIER>"));
	enable_app_rule();
	ASSERT_TRUE(resolve(add_process(90, 1, {"APP=shop", "TIER=fr ont"})));
	auto info = stored("shop");
	EXPECT_EQ("n-shop", info->m_name);
	EXPECT_EQ("fr_ont", info->m_labels.at("tier"));
	EXPECT_EQ(0u, info->m_metadata_deadline);
	ASSERT_TRUE(resolve(add_process(91, 1, {"APP=shop", "TIER=back"})));
	EXPECT_EQ(info.get(), stored("shop").get());
}

// Three templates fail for the first container, each because its tag names a match that no rule
// provides. Each is dropped with one message, so the second container logs nothing new. Names fall
// back to the id, and the intact label is rendered for both containers.
TEST_F(custom_resolver, template_errors_drop_their_template_for_good)
{
	m_resolver.set_name_pattern(subst_template("<NAME:1>"));
	m_resolver.set_image_pattern(subst_template("<cgroup>"));
	m_resolver.set_label_pattern("bad", subst_template("<X:2>"));
	m_resolver.set_label_pattern("good", subst_template("<APP>"));
	enable_app_rule();
	ASSERT_TRUE(resolve(add_process(100, 1, {"APP=one"})));
	ASSERT_TRUE(resolve(add_process(101, 1, {"APP=two"})));
	for(const std::string id : {"one", "two"})
	{
		auto info = stored(id);
		ASSERT_NE(nullptr, info) << id;
		EXPECT_EQ(id, info->m_name);
		EXPECT_EQ("", info->m_image);
		EXPECT_EQ(0u, info->m_labels.count("bad"));
		EXPECT_EQ(id, info->m_labels.at("good"));
	}
	EXPECT_EQ(1u, m_log.count("Disabling custom container name due to error in configuration"));
	EXPECT_EQ(1u,
	          m_log.count("Disabling custom container image due to error in configuration"));
	EXPECT_EQ(1u, m_log.count("Disabling custom container label bad due to error in "
	                          "configuration"));
	// The dropped label is gone from the list of configured labels too.
	EXPECT_EQ("good", m_resolver.get_labels());
}

TEST_F(custom_resolver, search_errors_are_no_match_and_never_leave_resolve)
{
	// Nested quantifiers over a long non-matching value exhaust the match limit.
	m_resolver.set_environ_match("APP", regex("(a*)*b"));
	m_resolver.set_id_pattern(subst_template("<APP>"));
	m_resolver.set_max(50);
	m_resolver.set_enabled(true);
	trovi_threadinfo *tinfo = add_process(110, 1, {"APP=" + std::string(5000, 'a') + "!"});
	// Starts as true so that the check below passes only if resolve() returned normally with
	// false.
	bool resolved = true;
	EXPECT_NO_THROW(resolved = resolve(tinfo));
	EXPECT_FALSE(resolved);
	EXPECT_TRUE(m_log.contains("Custom container rule for APP could not be searched"));
	// The message names the rule but must not carry the environment value it failed on.
	EXPECT_FALSE(m_log.contains(std::string(100, 'a')));
}

// Recording keeps what was seen, not just what was stored. With a limit of 1, alpha is refused and
// still appears with its process, though without a name. The order is that of arrival, so zeta
// precedes alpha.
TEST_F(custom_resolver, dump_lists_recorded_containers_in_first_seen_order)
{
	testing::internal::CaptureStderr();
	m_resolver.dump_container_table();
	// With nothing recorded the entry is an empty map rather than null, so a reader of the dump
	// can treat both cases alike.
	EXPECT_EQ(YAML::NodeType::Map,
	          YAML::Load(testing::internal::GetCapturedStderr())["custom_containers"].Type());

	m_resolver.set_recording(true);
	m_resolver.set_image_pattern(subst_template("img"));
	m_resolver.set_label_pattern("tier", subst_template("<TIER>"));
	enable_app_rule(1);
	trovi_threadinfo *zeta = add_process(120, 1, {"APP=zeta", "TIER=a"});
	zeta->m_args = {"-x", "y"};
	ASSERT_TRUE(resolve(zeta));
	EXPECT_FALSE(resolve(add_process(121, 1, {"APP=alpha"})));

	testing::internal::CaptureStderr();
	m_resolver.dump_container_table();
	const std::string text = testing::internal::GetCapturedStderr();
	const YAML::Node table = YAML::Load(text)["custom_containers"];
	ASSERT_EQ(2u, table.size()) << text;
	EXPECT_EQ("zeta", table.begin()->first.as<std::string>());
	EXPECT_EQ("zeta", table["zeta"]["name"].as<std::string>());
	EXPECT_EQ("img", table["zeta"]["image"].as<std::string>());
	EXPECT_EQ("a", table["zeta"]["labels"]["tier"].as<std::string>());
	EXPECT_EQ("proc120 -x y", table["zeta"]["processes"][120].as<std::string>());
	EXPECT_EQ("proc121", table["alpha"]["processes"][121].as<std::string>());
	// table is const, so looking up a missing key yields an undefined node and does not insert
	// one.
	EXPECT_FALSE(table["alpha"]["name"]);
	EXPECT_TRUE(m_log.contains(
	    "2 custom containers present, while the limit is 1. Only a subset will be reported"));
}

// Calls the manager directly because the resolve() helper passes false. The limits depend on the
// machine running the test, so the dump is compared with the stored container and not with
// constants.
TEST_F(custom_resolver, resource_limits_recorded_when_the_os_is_asked)
{
	m_resolver.set_recording(true);
	enable_app_rule();
	trovi_threadinfo *tinfo = add_process(130, 1, {"APP=res"}, {{"cpu", "/"}, {"memory", "/"}});
	ASSERT_TRUE(m_manager.resolve_container(tinfo, true));
	testing::internal::CaptureStderr();
	m_resolver.dump_container_table();
	const YAML::Node resources = YAML::Load(
	    testing::internal::GetCapturedStderr())["custom_containers"]["res"]["resources"];
	ASSERT_TRUE(resources.IsMap());
	EXPECT_EQ(stored("res")->m_cpu_shares, resources["cpu_shares"].as<int64_t>());
	EXPECT_EQ(stored("res")->m_memory_limit, resources["memory_limit"].as<int64_t>());
	EXPECT_EQ(stored("res")->m_cpuset_cpu_count, resources["cpuset_cpus"].as<int32_t>());
}

// The pattern is set in both checks; only enabling the resolver makes its label visible.
TEST_F(custom_resolver, get_labels_is_empty_while_disabled)
{
	m_resolver.set_label_pattern("tier", subst_template("<TIER>"));
	EXPECT_EQ("", m_resolver.get_labels());
	enable_app_rule();
	EXPECT_EQ("tier", m_resolver.get_labels());
}

// One value of the setting, the character that must result from it, and the end of the expected
// warning, or an empty text if there must be none.
struct subst_case
{
	std::string configured;
	char kept;
	std::string warning;
};

// Anything other than one whitelisted character falls back to an underscore. The length is judged
// first: an empty text and two dashes get the single character message, a lone space the not
// acceptable one.
TEST(custom_resolver_settings, substitution_character_must_be_one_whitelisted_character)
{
	captured_log log;
	const subst_case cases[] = {
	    {"_", '_', ""},
	    {"-", '-', ""},
	    {"x", 'x', ""},
	    {"", '_', "must be a single character, defaulting to _"},
	    {"--", '_', "must be a single character, defaulting to _"},
	    {" ", '_', "is not acceptable, defaulting to _"},
	    {"/", '/', ""},
	    {"\"", '_', "is not acceptable, defaulting to _"},
	    {"|", '_', "is not acceptable, defaulting to _"},
	};
	auto &setting = custom_container::c_substitute_container_label_value_char;
	for(const subst_case &c : cases)
	{
		log.clear();
		setting.set(c.configured);
		// Built after the setting has changed, so that it works with this case's value. For x the
		// text below becomes axbxc.
		resolver custom;
		EXPECT_EQ(c.kept, custom.label_value_substitution_char()) << c.configured;
		std::string text = "a b\"c";
		custom.sanitize_label(text);
		EXPECT_EQ(std::string("a") + c.kept + "b" + c.kept + "c", text) << c.configured;
		if(c.warning.empty())
		{
			EXPECT_FALSE(log.contains("Configuration value for")) << c.configured;
		}
		else
		{
			EXPECT_TRUE(log.contains("Configuration value for "
			                         "substitute_container_label_value_char " +
			                         c.warning))
			    << c.configured;
		}
	}
	// The setting lives at namespace scope and outlasts this test, so the default is put back for
	// those that follow.
	setting.set(setting.get_default());
}

TEST(custom_resolver_settings, sanitize_keeps_whitelist_and_replaces_everything_else)
{
	resolver custom;
	std::string kept = resolver::s_label_value_whitelist;
	custom.sanitize_label(kept);
	EXPECT_EQ(resolver::s_label_value_whitelist, kept);
	EXPECT_EQ(90u, kept.size());
	// The first ten bytes include the two UTF-8 bytes of one accented letter. Replacement works
	// byte by byte, so that letter gives two underscores. The NUL is appended separately to show
	// that it does not end the text early; together that makes 11.
	std::string bad = std::string(" \"'\\|\t\n\x7f\xc3\xa9", 10) + std::string(1, '\0');
	custom.sanitize_label(bad);
	EXPECT_EQ(std::string(11, '_'), bad);
}

// Holds the name for fake_uname, which is used as a plain function pointer and so cannot capture a
// test's variables. An empty name makes the call fail.
std::string &fake_nodename()
{
	static std::string s_name;
	return s_name;
}

int fake_uname(struct utsname *names)
{
	if(fake_nodename().empty())
	{
		errno = EFAULT;
		return -1;
	}
	memset(names, 0, sizeof(*names));
	// Copies one byte less than the field holds; the memset above leaves the terminating zero in
	// place.
	strncpy(names->nodename, fake_nodename().c_str(), sizeof(names->nodename) - 1);
	return 0;
}

// The host name is offered like a rule's match: group 0 spans all of it and group 1 the part
// before the first dot. For web01.example.org the spans are 0 to 17 and 0 to 5; a name without a
// dot has equal spans. If uname fails, localhost is used and the failure is logged.
TEST(custom_resolver_settings, hostname_match_spans_whole_name_and_short_name)
{
	captured_log log;
	tvagent::agent_platform table = {};
	table.uname = fake_uname;
	agent_platform_scope scope(table);
	struct
	{
		std::string nodename;
		std::string text;
		uint64_t short_length;
	} cases[] = {
	    {"web01.example.org", "web01.example.org", 5},
	    {"plain", "plain", 5},
	    {"", "localhost", 9},
	};
	for(const auto &c : cases)
	{
		fake_nodename() = c.nodename;
		resolver custom;
		const custom_container::match &host = custom.hostname_match();
		EXPECT_EQ(c.text, host.m_str);
		ASSERT_EQ(2u, host.m_matches.size());
		using span = std::pair<uint64_t, uint64_t>;
		// Each span is an offset and a length, not a start and an end.
		EXPECT_EQ(span(0, c.text.size()), host.m_matches[0]);
		EXPECT_EQ(span(0, c.short_length), host.m_matches[1]);
	}
	EXPECT_TRUE(log.contains("Cannot get hostname: "));
}
} // namespace
