#include "capture/morv_codes.h"
#include "dumps/cycle_writer.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "savefile/morv_dumper.h"
#include "test_files.h"
#include "trovi_platform_scope.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t S = 1000000000ULL;
constexpr uint16_t GENERIC_EXIT = 1;
uint64_t s_wall_ns = 0;

// The inspector's side: an open dump of the capture library's writer (in
// memory), reopened empty whenever the writer names a new file, and the
// names it was asked to open.
class dump_driver
{
public:
	dump_driver() : m_buffer(4 * 1000 * 1000) { reopen(); }
	~dump_driver() { morv_dump_close(m_dumper); }

	morv_dumper **dumper() { return &m_dumper; }

	// One event at time ts (ns) of bytes bytes: considered, then written.
	cycle_writer::conclusion event(cycle_writer &writer, uint64_t ts, size_t bytes = 0)
	{
		std::vector<uint8_t> record(256);
		size_t size = 0;
		char error[MORV_ERROR_BUF_LEN] = "";
		EXPECT_EQ(morv_event_encode_params(record.data(), record.size(), &size, error,
		                                   GENERIC_EXIT, 0),
		          MORV_SUCCESS)
		    << error;
		morv_event_set_ts(reinterpret_cast<zek_evt_hdr *>(record.data()), ts);
		trovi_evt evt;
		evt.bind(reinterpret_cast<zek_evt_hdr *>(record.data()), 0, 1);
		const cycle_writer::conclusion result = writer.consider(&evt);
		if(result == cycle_writer::NEWFILE)
		{
			m_opened.push_back(writer.get_current_file_name());
			reopen();
		}
		const std::vector<uint8_t> payload(bytes, 0x5A);
		EXPECT_TRUE(bytes == 0 || morv_dump_put(m_dumper, payload.data(), payload.size()));
		return result;
	}

	std::vector<std::string> m_opened;

private:
	void reopen()
	{
		if(m_dumper != nullptr)
		{
			morv_dump_close(m_dumper);
		}
		m_dumper = morv_dumper_from_memory(m_buffer.data(), m_buffer.size());
	}

	std::vector<uint8_t> m_buffer;
	morv_dumper *m_dumper = nullptr;
};

struct size_case
{
	int file_limit;
	std::vector<std::string> names;
};

TEST(cycle_writer, size_limit_names_by_index)
{
	const size_case cases[] = {
	    {5, {"cap0", "cap1", "cap2", "cap3", "cap4", "cap0", "cap1"}},
	    {0,
	     {"cap0", "cap1", "cap2", "cap3", "cap4", "cap5", "cap6", "cap7", "cap8", "cap9",
	      "cap10", "cap11"}},
	    {10,
	     {"cap00", "cap01", "cap02", "cap03", "cap04", "cap05", "cap06", "cap07", "cap08",
	      "cap09", "cap00"}},
	};
	for(const size_case &c : cases)
	{
		SCOPED_TRACE(c.file_limit);
		dump_driver dump;
		cycle_writer writer(false);
		ASSERT_TRUE(writer.setup("cap", 1, 0, c.file_limit, 0, dump.dumper()));
		std::vector<std::string> names = {writer.get_current_file_name()};
		uint64_t ts = 100 * S;
		std::vector<uint64_t> rotating_events;
		// 300,000 bytes per event: the event that finds 1.2 MB written rotates.
		for(uint64_t n = 1; names.size() < c.names.size(); ++n)
		{
			if(dump.event(writer, ts++, 300000) == cycle_writer::NEWFILE)
			{
				EXPECT_EQ(writer.get_last_reason(), "Maximum File Size Reached");
				names.push_back(writer.get_current_file_name());
				rotating_events.push_back(n);
			}
		}
		// The first file gets four events, later ones (holding the rotating event) four
		// too.
		for(size_t i = 0; i < rotating_events.size(); ++i)
		{
			EXPECT_EQ(rotating_events[i], 5 + 4 * i);
		}
		EXPECT_EQ(names, c.names);
	}
}

TEST(cycle_writer, size_rotates_only_past_the_limit)
{
	for(const int megabytes : {1, 100})
	{
		SCOPED_TRACE(megabytes);
		dump_driver dump;
		cycle_writer writer(false);
		ASSERT_TRUE(writer.setup("cap", megabytes, 0, 0, 0, dump.dumper()));
		EXPECT_EQ(dump.event(writer, S, 1000000), cycle_writer::SAMEFILE);
		EXPECT_EQ(dump.event(writer, S, 1), cycle_writer::SAMEFILE);
		EXPECT_EQ(dump.event(writer, S, 0),
		          megabytes == 1 ? cycle_writer::NEWFILE : cycle_writer::SAMEFILE);
	}
}

TEST(cycle_writer, duration_names_by_index_and_rotates_on_event_time)
{
	const struct
	{
		int megabytes;
		std::vector<std::string> names;
	} cases[] = {{0, {"cap0", "cap1", "cap2", "cap0"}},
	             {1, {"cap00", "cap11", "cap22", "cap00"}}};
	for(const auto &c : cases)
	{
		dump_driver dump;
		cycle_writer writer(false);
		ASSERT_TRUE(writer.setup("cap", c.megabytes, 60, 3, 0, dump.dumper()));
		std::vector<std::string> names = {writer.get_current_file_name()};
		const uint64_t start = 1000 * S;
		// The first event only starts the window.
		EXPECT_EQ(dump.event(writer, start), cycle_writer::SAMEFILE);
		EXPECT_EQ(dump.event(writer, start + 59 * S + S / 2), cycle_writer::SAMEFILE);
		for(int window = 1; window <= 3; ++window)
		{
			EXPECT_EQ(dump.event(writer, start + window * 60 * S),
			          cycle_writer::NEWFILE);
			EXPECT_EQ(writer.get_last_reason(), "Maximum Time Reached");
			names.push_back(writer.get_current_file_name());
			EXPECT_EQ(dump.event(writer, start + window * 60 * S + 30 * S),
			          cycle_writer::SAMEFILE);
		}
		EXPECT_EQ(names, c.names);
	}
}

TEST(cycle_writer, event_limit_counts_across_other_rotations)
{
	dump_driver dump;
	cycle_writer writer(false);
	ASSERT_TRUE(writer.setup("cap", 0, 0, 0, 1000, dump.dumper()));
	EXPECT_EQ(writer.get_current_file_name(), "cap0");
	std::vector<uint64_t> first_of_file;
	for(uint64_t n = 1; n <= 2500; ++n)
	{
		if(dump.event(writer, n) == cycle_writer::NEWFILE)
		{
			first_of_file.push_back(n);
			EXPECT_EQ(writer.get_last_reason(), "Maximum Event Number Reached");
		}
	}
	EXPECT_EQ(first_of_file, (std::vector<uint64_t>{1000, 2000}));
	EXPECT_EQ(dump.m_opened, (std::vector<std::string>{"cap1", "cap2"}));

	// With a duration as well, names stay base + index, and a time rotation
	// does not restart the count.
	dump_driver timed;
	cycle_writer both(false);
	ASSERT_TRUE(both.setup("cap", 1, 60, 0, 10, timed.dumper()));
	EXPECT_EQ(both.get_current_file_name(), "cap0");
	for(int n = 0; n < 6; ++n)
	{
		EXPECT_EQ(timed.event(both, 1000 * S + n), cycle_writer::SAMEFILE);
	}
	EXPECT_EQ(timed.event(both, 1060 * S), cycle_writer::NEWFILE);
	EXPECT_EQ(both.get_current_file_name(), "cap1");
	for(int n = 0; n < 2; ++n)
	{
		EXPECT_EQ(timed.event(both, 1061 * S), cycle_writer::SAMEFILE);
	}
	EXPECT_EQ(timed.event(both, 1062 * S), cycle_writer::NEWFILE);
	EXPECT_EQ(both.get_last_reason(), "Maximum Event Number Reached");
	EXPECT_EQ(both.get_current_file_name(), "cap2");
}

TEST(cycle_writer, starts_once)
{
	dump_driver dump;
	cycle_writer writer(false);
	EXPECT_EQ(writer.get_last_reason(), "");
	ASSERT_TRUE(writer.setup("cap", 1, 0, 5, 0, dump.dumper()));
	EXPECT_FALSE(writer.setup("other", 0, 60, 0, 0, dump.dumper()));
	EXPECT_EQ(writer.get_current_file_name(), "cap0");
	EXPECT_EQ(dump.event(writer, S, 1000001), cycle_writer::SAMEFILE);
	EXPECT_EQ(dump.event(writer, S), cycle_writer::NEWFILE);
	EXPECT_EQ(writer.get_current_file_name(), "cap1");

	cycle_writer considered(false);
	EXPECT_EQ(considered.consider(nullptr), cycle_writer::NEWFILE);
	EXPECT_FALSE(considered.setup("cap", 1, 0, 0, 0, dump.dumper()));
}

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

std::string local_name(const std::string &format, uint64_t seconds)
{
	const time_t t = static_cast<time_t>(seconds);
	struct tm local;
	localtime_r(&t, &local);
	char name[4096];
	strftime(name, sizeof(name), format.c_str(), &local);
	return name;
}

class time_named : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_platform.change([](libtrovi::trovi_platform &p)
		                  { p.realtime_ns = [] { return s_wall_ns; }; });
		m_format = m_dir.path() + "/cap-%Y%m%d-%H%M%S.morv";
	}
	// What the inspector does on NEWFILE: create the named file.
	void touch(const std::string &path) { tvx_test::write_file(path, "dump"); }

	tvx_test::temp_dir m_dir{"cycle_writer_test"};
	trovi_platform_scope m_platform;
	std::string m_format;
};

TEST_F(time_named, live_series_reuses_slots_and_deletes_their_old_files)
{
	const uint64_t wall = 1700000000;
	s_wall_ns = wall * S + 123456789;
	dump_driver dump;
	cycle_writer writer(true);
	ASSERT_TRUE(writer.setup(m_format, 0, 60, 3, 0, dump.dumper()));
	std::vector<std::string> names = {writer.get_current_file_name()};
	EXPECT_EQ(names[0], local_name(m_format, wall));
	touch(names[0]);
	// The window started at setup's wall clock, so this event is still in it.
	EXPECT_EQ(dump.event(writer, (wall + 10) * S), cycle_writer::SAMEFILE);
	for(int window = 1; window <= 4; ++window)
	{
		ASSERT_EQ(dump.event(writer, (wall + window * 60) * S), cycle_writer::NEWFILE);
		names.push_back(writer.get_current_file_name());
		EXPECT_EQ(names.back(), local_name(m_format, wall + window * 60));
		touch(names.back());
	}
	// The fourth and fifth files took the slots of the first and second.
	EXPECT_FALSE(exists(names[0]));
	EXPECT_FALSE(exists(names[1]));
	for(size_t i = 2; i < names.size(); ++i)
	{
		EXPECT_TRUE(exists(names[i])) << names[i];
	}
}

TEST_F(time_named, capture_file_series_starts_with_a_fixed_name_it_keeps)
{
	dump_driver dump;
	cycle_writer writer(false);
	ASSERT_TRUE(writer.setup(m_format, 0, 60, 3, 0, dump.dumper()));
	EXPECT_EQ(writer.get_current_file_name(), "first_dump.morv");
	const std::string first = m_dir.path() + "/first_dump.morv";
	touch(first);
	const uint64_t start = 1600000000;
	EXPECT_EQ(dump.event(writer, start * S), cycle_writer::SAMEFILE);
	std::vector<std::string> names;
	for(int window = 1; window <= 4; ++window)
	{
		ASSERT_EQ(dump.event(writer, (start + window * 60) * S), cycle_writer::NEWFILE);
		names.push_back(writer.get_current_file_name());
		EXPECT_EQ(names.back(), local_name(m_format, start + window * 60));
		touch(names.back());
	}
	EXPECT_TRUE(exists(first));
	EXPECT_FALSE(exists(names[0]));
	EXPECT_TRUE(exists(names[1]));
	EXPECT_TRUE(exists(names[3]));
}
} // namespace
