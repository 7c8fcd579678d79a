// Metrics files: names, forms, the latest link, directory creation and the
// guarded emitter.

#include "transmit/file_emitter.h"
#include "transmit/metrics_file_emitter.h"

#include "log_capture.h"
#include "transmit_fixtures.h"

#include "records/flush_data_message.h"
#include "utils/trovi_utils.h"

#include "tavrix.pb.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using tvagent::file_emitter;
using tvagent::metrics_file_emitter;

// Drives the file emitter against a scratch directory and reads the results back from disk: names,
// content, permission bits and the latest link. One builder makes the metrics samples, and its
// timestamp picks the file name, so a test knows the path before it emits. The fixture only names
// its output directory, so a test that puts something there beforehand has to create it first. Log
// lines are captured because some rules, such as staying silent after a failure, show only there.
// The last cases go through the metrics emitter, without a directory, with one, and from several
// threads.
const uint64_t EPOCH_S = 1700000000ULL;
const uint64_t NS = 1000000000ULL;
using transmit_test::CUSTOMER_KEY;

// Builds a fresh sample and message per call. The trailing numbers come back in the emitter's log
// line as ne=10, de=2, c=12.35, sr=4 and st=3, so changing one here breaks the text sample's log
// check.
std::shared_ptr<flush_data_message> flush_data(uint64_t ts_ns)
{
	auto sample = std::make_shared<tavrixproto::metrics>();
	sample->set_timestamp_ns(ts_ns);
	sample->set_machine_id("00:11:22:33:44:55");
	sample->set_customer_id(CUSTOMER_KEY);
	sample->set_sampling_ratio(4);
	sample->mutable_hostinfo()->set_hostname("box");
	return std::make_shared<flush_data_message>(ts_ns, nullptr, sample, 10, 2, 12.345, 4, 3);
}

// Uses lstat rather than stat, so a symlink reports its own type instead of that of its target;
// the S_ISLNK checks depend on this.
mode_t mode_of(const std::string &path)
{
	struct stat st;
	EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
	return st.st_mode;
}

// readlink adds no terminating zero, so the string is cut to the returned length. A path that is
// missing or not a link gives an empty string.
std::string link_target(const std::string &path)
{
	char buf[4096];
	const ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
	return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

class file_emitter_test : public ::testing::Test
{
protected:
	file_emitter_test() { m_emitter.set_output_dir(m_dir / "out"); }

	std::string out(const std::string &name) const { return m_dir / ("out/" + name); }

	// Members are built in this order and destroyed in reverse, so the capture is in place before
	// the directory and the emitter exist and outlives both.
	tvx_test::log_capture m_log;
	transmit_test::scratch_dir m_dir;
	file_emitter m_emitter;
};

TEST(file_emitter_names, output_dir_gets_one_final_slash)
{
	// A missing slash is added and a present one is not doubled. The empty name has to stay empty,
	// because it means no output; turned into "/" it would name the root directory.
	const std::pair<const char *, const char *> cases[] = {
	    {"out", "out/"}, {"out/", "out/"}, {"", ""}};
	for(const auto &c : cases)
	{
		file_emitter emitter;
		emitter.set_output_dir(c.first);
		EXPECT_EQ(c.second, emitter.get_output_dir());
	}
}

TEST(file_emitter_names, file_names_drop_the_fraction_of_the_second)
{
	// 1700000000.999999999 s is cut to 1700000000, not rounded up to 1700000001. With a third
	// argument the message type follows the seconds after a dash.
	EXPECT_EQ("d/1700000000.vorps",
	          file_emitter::generate_vorp_filename("d/", EPOCH_S * NS + 999999999));
	EXPECT_EQ("d/1700000000-14.vorps",
	          file_emitter::generate_vorp_filename("d/", EPOCH_S * NS + 999999999, 14));
	// Anything below one second becomes 0, and an empty directory adds no prefix.
	EXPECT_EQ("0.vorps", file_emitter::generate_vorp_filename("", 999999999));
}

TEST_F(file_emitter_test, a_raw_buffer_is_its_payload_bytes_in_an_owner_only_file_and_directory)
{
	auto buffer = std::make_shared<serialized_buffer>();
	// The explicit length keeps the zero byte in the middle; without it the string would end after
	// two bytes. 14 is five escaped bytes, eight of " payload" and the literal's own terminating
	// zero.
	buffer->buffer = std::string("\x1f\x8b\x00\x01\xff payload", 14);
	buffer->ts_ns = EPOCH_S * NS + 999999999;
	buffer->message_type = 14;

	ASSERT_TRUE(m_emitter.emit_raw(buffer));
	EXPECT_EQ(buffer->buffer, transmit_test::read_file(out("1700000000-14.vorps")));
	// The mask drops the file type bits that lstat returns along with the permissions.
	EXPECT_EQ(0700u, mode_of(m_dir / "out") & 0777);
	EXPECT_EQ(0600u, mode_of(out("1700000000-14.vorps")) & 0777);
	EXPECT_TRUE(m_log.contains("to_file ts=1700000000 msgtype=14"));
}

TEST_F(file_emitter_test, an_existing_file_is_overwritten_and_made_owner_only)
{
	// The stream below does not create directories, so the output directory must exist before the
	// old file is planted.
	ASSERT_TRUE(m_emitter.create_output_directory());
	const std::string path = out("1700000000-3.vorps");
	{
		std::ofstream old(path);
		// The old text is longer than the new one, so a write that failed to cut the file would
		// leave a visible tail after "new". The inner scope closes the stream before the emitter
		// runs.
		old << "an older and much longer content";
	}
	// Sets the mode explicitly so that the starting point does not depend on the umask. Truncating
	// a file keeps its mode, so 0600 afterwards shows that the emitter dealt with the permissions
	// too.
	ASSERT_EQ(0, chmod(path.c_str(), 0644));
	auto buffer = std::make_shared<serialized_buffer>();
	buffer->buffer = "new";
	buffer->ts_ns = EPOCH_S * NS;
	buffer->message_type = 3;
	ASSERT_TRUE(m_emitter.emit_raw(buffer));
	EXPECT_EQ("new", transmit_test::read_file(path));
	EXPECT_EQ(0600u, mode_of(path) & 0777);
}

TEST_F(file_emitter_test, a_link_at_the_file_s_name_is_not_followed)
{
	ASSERT_TRUE(m_emitter.create_output_directory());
	// The victim lies outside the output directory, where only a followed link could reach it.
	const std::string victim = m_dir / "victim";
	{
		std::ofstream keep(victim);
		keep << "must stay";
	}
	const std::string path = out("1700000000-3.vorps");
	ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
	auto buffer = std::make_shared<serialized_buffer>();
	buffer->buffer = "customer data";
	buffer->ts_ns = EPOCH_S * NS;
	buffer->message_type = 3;

	// The new file replaces the link itself; what it pointed at is untouched.
	EXPECT_TRUE(m_emitter.emit_raw(buffer));
	// An untouched victim would also be seen if nothing had been written, so the two checks after
	// it prove that a regular file with the new content took the link's place.
	EXPECT_EQ("must stay", transmit_test::read_file(victim));
	EXPECT_FALSE(std::filesystem::is_symlink(path));
	EXPECT_EQ("customer data", transmit_test::read_file(path));
}

TEST_F(file_emitter_test, the_text_sample_is_wrapped_and_masks_the_customer_key)
{
	auto data = flush_data(EPOCH_S * NS + 999999999);
	ASSERT_TRUE(m_emitter.emit_text(data));
	const std::string content = transmit_test::read_file(out("1700000000.vorps"));

	// Copying the protobuf message is deep, so masking the copy leaves the caller's sample alone
	// and gives the expected text.
	tavrixproto::metrics masked = *data->m_metrics;
	masked.set_customer_id("<redacted>");
	// The body is the plain debug text without extra indentation, between an opening line and a
	// closing brace.
	EXPECT_EQ("metrics {\n" + masked.DebugString() + "}\n", content);
	EXPECT_EQ(std::string::npos, content.find(CUSTOMER_KEY));
	EXPECT_TRUE(m_log.contains("to_file ts=1700000000, ne=10, de=2, c=12.35, sr=4, st=3"))
	    << m_log.joined();
	// The caller's sample is left as it was.
	EXPECT_EQ(CUSTOMER_KEY, data->m_metrics->customer_id());
}

TEST_F(file_emitter_test, the_json_sample_is_compact_json_with_a_link_to_it)
{
	// The 5 ns show up in the JSON timestamp but not in the file name. Protobuf's JSON form writes
	// 64-bit integers as quoted strings.
	auto data = flush_data(EPOCH_S * NS + 5);
	ASSERT_TRUE(m_emitter.emit_json(data));
	const std::string file = out("1700000000.vorps.json");
	const std::string content = transmit_test::read_file(file);
	// The standard printer escapes "<" and ">".
	EXPECT_EQ("{\"timestampNs\":\"1700000000000000005\",\"machineId\":\"00:11:22:33:44:55\","
	          "\"customerId\":\"\\u003credacted\\u003e\",\"hostinfo\":{\"hostname\":\"box\"},"
	          "\"samplingRatio\":4}",
	          content);
	EXPECT_TRUE(S_ISLNK(mode_of(out("latest.vorps.json"))));
	EXPECT_EQ(file, link_target(out("latest.vorps.json")));

	// A second emission one second later must move the link from the first file to the new one.
	ASSERT_TRUE(m_emitter.emit_json(flush_data((EPOCH_S + 1) * NS)));
	EXPECT_EQ(out("1700000001.vorps.json"), link_target(out("latest.vorps.json")));
}

TEST_F(file_emitter_test, the_link_in_a_relative_directory_reaches_the_new_file)
{
	// Back to the old working directory however the case ends.
	struct cwd_guard
	{
		// Read when the guard is constructed, which has to come before the directory change below.
		std::string m_old = std::filesystem::current_path().string();
		~cwd_guard() { std::filesystem::current_path(m_old); }
	} guard;
	std::filesystem::current_path(m_dir.path());
	file_emitter relative;
	relative.set_output_dir("rel/out");
	ASSERT_TRUE(relative.emit_json(flush_data(EPOCH_S * NS))) << m_log.joined();
	const std::string file = transmit_test::read_file("rel/out/1700000000.vorps.json");
	EXPECT_FALSE(file.empty());
	// Reads through the link. A relative target is resolved from the link's own directory, so a
	// stored "rel/out/1700000000.vorps.json" would lead to rel/out/rel/out and find nothing.
	EXPECT_EQ(file, transmit_test::read_file("rel/out/latest.vorps.json"));
	// Hence the bare file name here, while the fixture's directory gets the full path as link
	// target.
	EXPECT_EQ("1700000000.vorps.json", link_target(m_dir / "rel/out/latest.vorps.json"));
}

struct link_case
{
	const char *name;
	// Puts the row's obstacle at the given path, which the test has cleared beforehand.
	std::function<void(const std::string &link)> prepare;
};

TEST_F(file_emitter_test, whatever_holds_the_link_name_is_replaced)
{
	const link_case cases[] = {
	    {"regular file", [](const std::string &link) { std::ofstream(link) << "stale"; }},
	    {"dangling link", [](const std::string &link)
	     { ASSERT_EQ(0, symlink("/nonexistent/x.json", link.c_str())); }},
	    {"live link", [this](const std::string &link)
	     { ASSERT_EQ(0, symlink(out("elsewhere").c_str(), link.c_str())); }},
	};
	uint64_t second = EPOCH_S;
	for(const link_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(m_emitter.create_output_directory());
		const std::string link = out("latest.vorps.json");
		// From the second row on, the previous emission's link is still there and symlink() would
		// fail with EEXIST. The result is ignored because the first row has nothing to remove.
		unlink(link.c_str());
		// Gives the live link an existing target; the other rows do not use it.
		std::ofstream(out("elsewhere")) << "x";
		c.prepare(link);
		// Each row emits for its own second, 1700000001 to 1700000003, so a link left over from an
		// earlier row cannot pass the target check.
		++second;
		ASSERT_TRUE(m_emitter.emit_json(flush_data(second * NS))) << m_log.joined();
		EXPECT_TRUE(S_ISLNK(mode_of(link)));
		EXPECT_EQ(out(std::to_string(second) + ".vorps.json"), link_target(link));
	}
}

TEST_F(file_emitter_test, a_directory_in_the_link_s_place_fails_the_emission_but_keeps_the_sample)
{
	ASSERT_TRUE(m_emitter.create_output_directory());
	// unlink does not remove a directory, so the emitter cannot clear the link's name.
	ASSERT_EQ(0, mkdir(out("latest.vorps.json").c_str(), 0700));
	// The sample file is still found below, so a false result here does not mean that nothing was
	// written.
	EXPECT_FALSE(m_emitter.emit_json(flush_data(EPOCH_S * NS)));
	EXPECT_TRUE(m_log.contains("Could not remove symlink to " + out("latest.vorps.json")));
	EXPECT_FALSE(transmit_test::read_file(out("1700000000.vorps.json")).empty());
}

TEST_F(file_emitter_test, a_message_is_its_masked_text_named_by_the_current_second)
{
	tavrixproto::dirty_shutdown_report report;
	// A timestamp of 1 ns would give a name starting with 0; finding the file under the current
	// second shows that the clock names it.
	report.set_timestamp_ns(1);
	report.set_machine_id("m");
	report.set_customer_id(CUSTOMER_KEY);
	report.set_log("bye");
	const uint64_t before = trovi_utils::get_current_time_ns() / NS;
	ASSERT_TRUE(m_emitter.emit_message(report));
	const uint64_t after = trovi_utils::get_current_time_ns() / NS;

	std::string found;
	// The clock may tick between the two readings, so each second in the range is tried.
	for(uint64_t s = before; s <= after && found.empty(); ++s)
	{
		const std::string name = out(std::to_string(s) + "-132.vorps");
		if(access(name.c_str(), F_OK) == 0)
		{
			found = name;
		}
	}
	ASSERT_FALSE(found.empty());
	tavrixproto::dirty_shutdown_report masked = report;
	masked.set_customer_id("<redacted>");
	EXPECT_EQ(masked.DebugString(), transmit_test::read_file(found));
}

TEST_F(file_emitter_test, a_directory_that_cannot_be_made_logs_once_then_stays_silent)
{
	// A regular file as a path component makes directory creation fail even for root, which a
	// permission bit would not.
	std::ofstream(m_dir / "plain") << "not a directory";
	m_emitter.set_output_dir(m_dir / "plain/sub");
	auto data = flush_data(EPOCH_S * NS);

	EXPECT_FALSE(m_emitter.emit_text(data));
	EXPECT_EQ(1u,
	          m_log.count("Could not create file output directory " + (m_dir / "plain/sub/")));
	EXPECT_TRUE(m_log.contains("Later attempts to write files will fail"));
	// The failure empties the stored directory, and that is what turns later emissions into silent
	// refusals.
	EXPECT_EQ("", m_emitter.get_output_dir());
	// Drops the lines of the first failure so that the check below sees only what the later calls
	// log.
	m_log.clear();

	EXPECT_FALSE(m_emitter.emit_json(data));
	EXPECT_FALSE(m_emitter.emit_message(*data->m_metrics));
	EXPECT_TRUE(m_log.lines().empty()) << m_log.joined();

	// A new directory is tried again.
	m_emitter.set_output_dir(m_dir / "again/deeper");
	EXPECT_TRUE(m_emitter.emit_text(data));
	// The parent created on the way is owner-only as well, not just the last directory.
	EXPECT_EQ(0700u, mode_of(m_dir / "again") & 0777);
}

TEST_F(file_emitter_test, an_empty_directory_writes_nothing)
{
	file_emitter emitter;
	EXPECT_FALSE(emitter.create_output_directory());
	EXPECT_EQ(1u, m_log.count("Empty output directory, skipping"));
	EXPECT_FALSE(emitter.emit_text(flush_data(EPOCH_S * NS)));
	// The count is still one: the explicit create call logs the skip, while emitting with an empty
	// directory adds no line.
	EXPECT_EQ(1u, m_log.count("Empty output directory, skipping"));
}

TEST_F(file_emitter_test, a_flush_without_a_sample_is_refused)
{
	auto data =
	    std::make_shared<flush_data_message>(EPOCH_S * NS, nullptr, nullptr, 0, 0, 0.0, 1, 0);
	// Covers both ways to have no sample: a message holding a null sample and, next, a null
	// message.
	EXPECT_FALSE(m_emitter.emit_json(data));
	EXPECT_FALSE(m_emitter.emit_text(nullptr));
	EXPECT_TRUE(m_log.contains("No metrics sample in flush data message"));
}

TEST(metrics_file_emitter_test, without_a_directory_nothing_is_written_or_logged)
{
	tvx_test::log_capture log;
	metrics_file_emitter emitter;
	EXPECT_FALSE(emitter.should_dump());
	EXPECT_FALSE(emitter.get_emit_metrics_to_file());
	auto data = flush_data(EPOCH_S * NS);
	EXPECT_FALSE(emitter.emit_metrics_to_file(data));
	EXPECT_FALSE(emitter.emit_metrics_to_json_file(data));
	EXPECT_FALSE(emitter.emit_message_to_file(*data->m_metrics));
	EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST(metrics_file_emitter_test, with_a_directory_each_form_is_written)
{
	tvx_test::log_capture log;
	transmit_test::scratch_dir dir;
	metrics_file_emitter emitter;
	emitter.set_metrics_directory(dir / "m");
	EXPECT_EQ(dir / "m/", emitter.get_metrics_directory());
	EXPECT_TRUE(emitter.should_dump());
	EXPECT_TRUE(emitter.get_emit_metrics_to_file());
	auto data = flush_data(EPOCH_S * NS);
	EXPECT_TRUE(emitter.emit_metrics_to_file(data));
	EXPECT_TRUE(emitter.emit_metrics_to_json_file(data));
	EXPECT_TRUE(emitter.emit_message_to_file(*data->m_metrics));

	std::vector<std::string> names;
	for(const auto &entry : std::filesystem::directory_iterator(dir / "m"))
	{
		names.push_back(entry.path().filename().string());
	}
	// Directory iteration has no fixed order. Sorted, the sample file precedes its longer .json
	// name, the message file follows with its later clock second, and "latest" comes last because
	// digits sort before letters.
	std::sort(names.begin(), names.end());
	ASSERT_EQ(4u, names.size());
	EXPECT_EQ("1700000000.vorps", names[0]);
	EXPECT_EQ("1700000000.vorps.json", names[1]);
	// Only the suffix is compared, since the seconds come from the clock.
	EXPECT_EQ("-132.vorps", names[2].substr(names[2].find('-')));
	EXPECT_EQ("latest.vorps.json", names[3]);
}

// Several threads emitting at once through one guarded emitter each get their file.
TEST(metrics_file_emitter_test, concurrent_emissions_each_write_their_file)
{
	tvx_test::log_capture log;
	transmit_test::scratch_dir dir;
	metrics_file_emitter emitter;
	emitter.set_metrics_directory(dir / "m");
	std::vector<std::thread> threads;
	std::atomic<int> ok{0};
	for(int t = 0; t < 4; ++t)
	{
		// t is captured by value because the loop changes it while the threads run.
		threads.emplace_back(
		    [&, t]
		    {
			    for(int i = 0; i < 5; ++i)
			    {
				    // Thread t uses seconds t*10 to t*10+4 past the epoch constant, for example 20
				    // to 24 for t=2, so the 20 file names never collide.
				    ok += emitter.emit_metrics_to_file(
				              flush_data((EPOCH_S + t * 10 + i) * NS))
				              ? 1
				              : 0;
			    }
		    });
	}
	for(auto &thread : threads)
	{
		thread.join();
	}
	EXPECT_EQ(20, ok.load());
	// The threads share one output directory, so its creation must be logged once, not once per
	// thread.
	EXPECT_EQ(1u, log.count("Creating file output directory"));
}
} // namespace
