/*
 * Writes captures with the dumper and reads them back through the offline reader, so most checks
 * rest on what a file really holds. The fixture builds events in memory, binds them to an
 * inspector without a driver and keeps them alive for the test. Opening a dump first writes the
 * inspector's state, such as containers and users, so that state has to be in place before open().
 * A file is read after close(), and the memory dump is searched directly in its buffer.
 */
#include "capture/morv_handle_state.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "dumper/trovi_dumper.h"
#include "event/trovi_evt.h"
#include "event_builder.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "rings/morv_next.h"
#include "test_files.h"
#include "trovi_exception.h"
#include "trovi_nodriver_inspector.h"
#include "users/trovi_usergroup_manager.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint16_t CHDIR_EXIT = 95;
constexpr uint16_t CONTAINER_JSON = 324;
constexpr uint16_t USER_ADDED = 354;
constexpr uint16_t GROUP_ADDED = 358;

struct read_back
{
	// Types and tids have one entry per event in file order and share their indexes. The container
	// ids have entries for container events alone, so their indexes differ.
	std::vector<uint16_t> types;
	std::vector<std::string> container_ids;
	std::vector<uint64_t> tids;
};

read_back read_capture(const std::string &path)
{
	read_back out;
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_t *reader = morv_open_offline(path.c_str(), error, &rc);
	// ASSERT_NE cannot be used in a function that returns a value, hence the check followed by an
	// early return.
	EXPECT_NE(reader, nullptr) << error;
	if(reader == nullptr)
	{
		return out;
	}
	zek_evt_hdr *event = nullptr;
	uint16_t cpu = 0;
	// Ends at the first result other than success, be it the end of the file or an error. A
	// damaged capture thus shows up as missing types.
	while(morv_next(reader, &event, &cpu) == MORV_SUCCESS)
	{
		const uint16_t type = morv_event_get_type(event);
		out.types.push_back(type);
		out.tids.push_back(morv_event_get_tid(event));
		if(type == CONTAINER_JSON)
		{
			trovi_evt evt;
			evt.bind(event, static_cast<int16_t>(cpu), 1);
			const trovi_evt_param *json = evt.get_param(0);
			Json::Value root;
			// The parameter's length includes the terminating zero, which is not part of the JSON.
			EXPECT_TRUE(
			    Json::Reader().parse(std::string(json->m_val, json->m_len - 1), root));
			out.container_ids.push_back(root["container"]["id"].asString());
		}
	}
	morv_close(reader);
	return out;
}

class dumper_fixture : public ::testing::Test
{
protected:
	dumper_fixture() : m_dir("trovi_dumper") {}

	void add_container(const std::string &id)
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		info->m_name = "name-" + id;
		m_inspector->m_container_manager.add_container(info);
	}

	trovi_evt &event(uint64_t ts, uint16_t cpu = 0)
	{
		m_built.push_back(build_event(CHDIR_EXIT, ts, 77, cpu, int64_t(0), "/tmp"));
		// Held by pointer, so a returned reference stays valid when the vector grows with later
		// events.
		m_events.emplace_back(new trovi_evt(m_inspector.get()));
		m_events.back()->bind(m_built.back().header(), static_cast<int16_t>(cpu), ts);
		return *m_events.back();
	}

	std::string path(const char *name) const { return m_dir.path() + "/" + name; }

	tvx_test::temp_dir m_dir;
	trovi_nodriver_inspector m_inspector;
	std::vector<built_event> m_built;
	std::vector<std::unique_ptr<trovi_evt>> m_events;
};

// Gives the text of the exception, or a marker that matches no real message, so a call that does
// not throw fails the comparison readably.
std::string error_of(const std::function<void()> &call)
{
	try
	{
		call();
	}
	catch(const trovi_exception &e)
	{
		return e.what();
	}
	return "<nothing thrown>";
}
} // namespace

TEST_F(dumper_fixture, nothing_opens_before_the_inspector_capture)
{
	// A fresh inspector that was never opened, in place of the fixture's.
	trovi inspector;
	trovi_dumper dumper(&inspector);
	const std::string file = path("never.scap");
	EXPECT_EQ(error_of([&] { dumper.open(file, false); }),
	          "can't start event dump, inspector not opened yet");
	EXPECT_EQ(error_of([&] { dumper.fdopen(1, false); }),
	          "can't start event dump, inspector not opened yet");
	EXPECT_FALSE(dumper.is_open());
	struct stat st;
	// stat has to fail: the refusal comes before a file is created.
	EXPECT_NE(stat(file.c_str(), &st), 0);
}

TEST_F(dumper_fixture, a_closed_dumper_writes_nothing)
{
	trovi_dumper dumper(m_inspector.get());
	EXPECT_EQ(error_of([&] { dumper.dump(&event(1)); }), "dumper not opened yet");
	EXPECT_EQ(error_of([&] { dumper.flush(); }), "dumper not opened yet");
	// The counters answer 0 on a closed dumper, whereas dump() and flush() throw.
	EXPECT_EQ(dumper.written_bytes(), 0u);
	EXPECT_EQ(dumper.next_write_position(), 0u);
	dumper.close();
	// Closing a dumper that is not open, even repeatedly, does nothing.
	dumper.close();
	EXPECT_FALSE(dumper.is_open());
}

TEST_F(dumper_fixture, a_file_dump_holds_containers_users_and_events)
{
	add_container("c1");
	add_container("c2");
	m_inspector->m_usergroup_manager->add_user("", 0, 0, "root", "/root", "/bin/bash", false);
	m_inspector->m_usergroup_manager->add_group("", 0, "root", false);
	const std::string file = path("events.scap");
	trovi_dumper dumper(m_inspector.get());
	dumper.open(file, false);
	EXPECT_TRUE(dumper.is_open());
	// The state is already written at this point, but just the events given to dump() count here.
	EXPECT_FALSE(dumper.written_events());
	dumper.dump(&event(1000));
	EXPECT_TRUE(dumper.written_events());
	dumper.dump(&event(2000, 1));
	EXPECT_EQ(dumper.flush(), MORV_SUCCESS);
	dumper.close();

	const read_back back = read_capture(file);
	std::vector<uint16_t> types = back.types;
	std::sort(types.begin(), types.end());
	// Sorted, because the order within the state is not part of the check. The check further down
	// covers that the two dumped events come last, at indexes 4 and 5.
	EXPECT_EQ(types, (std::vector<uint16_t>{CHDIR_EXIT, CHDIR_EXIT, CONTAINER_JSON,
	                                        CONTAINER_JSON, USER_ADDED, GROUP_ADDED}));
	std::vector<std::string> ids = back.container_ids;
	std::sort(ids.begin(), ids.end());
	EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2"}));
	// The state comes before the events, the container events from no thread.
	ASSERT_EQ(back.types.size(), 6u);
	EXPECT_EQ(back.types[4], CHDIR_EXIT);
	EXPECT_EQ(back.types[5], CHDIR_EXIT);
	for(size_t j = 0; j < back.types.size(); ++j)
	{
		if(back.types[j] == CONTAINER_JSON)
		{
			// The tid is unsigned, so "no thread" reads back as -1 converted to 64 bits.
			EXPECT_EQ(back.tids[j], static_cast<uint64_t>(-1));
		}
	}
}

TEST_F(dumper_fixture, a_descriptor_dump_and_a_second_open_closing_the_first)
{
	const std::string first = path("first.scap");
	const std::string second = path("second.scap");
	trovi_dumper dumper(m_inspector.get());
	dumper.open(first, false);
	dumper.dump(&event(1000));
	const int fd = ::open(second.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	ASSERT_GE(fd, 0);
	// The first dump is still open here. Opening the second closes it, which is why first.scap can
	// be read back with its one event.
	dumper.fdopen(fd, false);
	EXPECT_FALSE(dumper.written_events());
	dumper.dump(&event(2000));
	dumper.dump(&event(3000));
	dumper.close();
	// No containers or users were added, so the files hold the dumped events and nothing else.
	EXPECT_EQ(read_capture(first).types, (std::vector<uint16_t>{CHDIR_EXIT}));
	EXPECT_EQ(read_capture(second).types, (std::vector<uint16_t>{CHDIR_EXIT, CHDIR_EXIT}));
}

TEST_F(dumper_fixture, a_memory_dump_counts_from_the_buffer_start)
{
	std::vector<uint8_t> buffer(1 << 20, 0);
	trovi_dumper dumper(m_inspector.get(), buffer.data(), buffer.size());
	dumper.open("ignored-name", true);
	// Taken before the event is dumped, as the state written by open() already fills the start of
	// the buffer.
	const uint64_t after_state = dumper.written_bytes();
	EXPECT_GT(after_state, 0u);
	EXPECT_EQ(dumper.next_write_position(), after_state);
	trovi_evt &evt = event(5000);
	dumper.dump(&evt);
	const uint64_t after_event = dumper.written_bytes();
	const std::vector<uint8_t> &record = m_built.back().m_record;
	// At least the record's size: the dump may put data of its own around it.
	ASSERT_GE(after_event - after_state, record.size());
	// The record lies between the two offsets of the buffer.
	const auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(after_state);
	const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(after_event);
	// std::search returns the end when nothing matches, so any other result means the record is
	// there byte for byte.
	EXPECT_NE(std::search(begin, end, record.begin(), record.end()), end);
	struct stat st;
	// With the memory flag the name is not used, so no file may appear under it.
	EXPECT_NE(stat("ignored-name", &st), 0);
}
