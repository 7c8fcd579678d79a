/*
 * Drives an inspector's parser, event and container tables directly, with hand-built records
 * standing where a capture would be. Threads are added to the inspector first, then a header-only
 * record is bound to an event and passed to process_event, which links the event to its thread and
 * stores the filter verdict. Later checks read that link, or the thread's saved last-event fields,
 * so binding has to come before processing and processing before event_cleanup. The container
 * tests use the inspector's own manager, both from one thread and from several at once.
 */
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "filter/gen_event_filter.h"
#include "filter/gen_event_filter_check.h"
#include "inspector/trovi.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "recording_fd_listener.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Keeps the descriptors in call order, so a test can check the sequence of notifications as well
// as their number.
struct recording_listener : recording_fd_listener
{
	void on_erase_fd(erase_fd_params *params) override { m_fds.push_back(params->m_fd); }
	std::vector<int64_t> m_fds;
};

// Matches events of one thread.
class tid_check : public gen_event_filter_check
{
public:
	explicit tid_check(uint64_t tid) : m_tid(tid) {}
	int32_t parse_field_name(const char *, bool, bool) override { return 0; }
	void add_filter_value(const char *, uint32_t, uint32_t) override {}
	// The cast has no run-time check, so this check may only be run on events that really are
	// trovi_evt objects.
	bool compare(gen_event *evt) override
	{
		return static_cast<trovi_evt *>(evt)->get_tid() == m_tid;
	}

private:
	uint64_t m_tid;
};

// A bare record of type for tid, bound to evt.
void bind_record(trovi_evt &evt, uint16_t type, uint64_t tid)
{
	// The length given is that of the header alone, so the record claims no bytes beyond the ones
	// copied below.
	const zek_evt_hdr header = {1, tid, sizeof(zek_evt_hdr), type, 0};
	std::unique_ptr<uint8_t[]> record(new uint8_t[sizeof(header)]);
	memcpy(record.get(), &header, sizeof(header));
	// The buffer moves into the event, which keeps it after this function returns; binding again
	// later gives the same event a new record.
	evt.bind_owned(std::move(record), 0, 0);
}

// Setting tid and pid to the same number makes the thread the main one of its process. The pointer
// goes to the inspector and is not deleted here; tests keep using the returned one to look at the
// thread's state.
trovi_threadinfo *add(trovi &inspector, int64_t tid)
{
	auto *tinfo = new trovi_threadinfo(&inspector);
	tinfo->m_tid = tinfo->m_pid = tid;
	EXPECT_TRUE(inspector.add_thread(tinfo));
	return tinfo;
}
} // namespace

TEST(trovi_parser, erase_fd_queues_removals_and_tells_the_listener)
{
	trovi inspector;
	recording_listener listener;
	trovi_parser &parser = *inspector.m_parser;
	trovi_threadinfo *tinfo = add(inspector, 10);
	trovi_fdinfo_t fdinfo;

	// Without an fdinfo the call does nothing, even though the removal flag is true.
	erase_fd_params none = {true, 3, tinfo, nullptr, 0};
	parser.set_fd_listener(&listener);
	parser.erase_fd(&none);
	EXPECT_TRUE(inspector.m_fd_removals->empty());
	EXPECT_TRUE(listener.m_fds.empty());

	// The flag decides only about the queue: with false the listener still hears of descriptor 4,
	// but no removal is queued.
	erase_fd_params keep = {false, 4, tinfo, &fdinfo, 0};
	parser.erase_fd(&keep);
	EXPECT_TRUE(inspector.m_fd_removals->empty());
	erase_fd_params remove = {true, 5, tinfo, &fdinfo, 0};
	parser.erase_fd(&remove);
	EXPECT_EQ(*inspector.m_fd_removals, (std::vector<int64_t>{5}));
	EXPECT_EQ(inspector.m_fd_removal_thread, 10);
	EXPECT_EQ(listener.m_fds, (std::vector<int64_t>{4, 5}));

	parser.set_fd_listener(nullptr);
	// A null listener turns notification off and leaves queueing on. Descriptor 5 is queued a
	// second time and not merged, so the queue grows from one entry to two.
	parser.erase_fd(&remove);
	EXPECT_EQ(listener.m_fds.size(), 2u);
	EXPECT_EQ(inspector.m_fd_removals->size(), 2u);
}

TEST(trovi_parser, process_event_links_the_thread_and_records_the_verdict)
{
	trovi inspector;
	add(inspector, 10);
	add(inspector, 11);
	trovi_evt evt(&inspector);
	bind_record(evt, 7, 10);
	inspector.m_parser->process_event(&evt);
	ASSERT_NE(evt.get_thread_info(), nullptr);
	EXPECT_EQ(evt.get_thread_info()->m_tid, 10);
	EXPECT_FALSE(evt.is_filtered_out());

	// The filter accepts thread 11 alone. The same event is first refused for thread 10, then
	// rebound to thread 11, which shows that both the verdict and the thread link are replaced on
	// each pass.
	inspector.m_filter.reset(new gen_event_filter());
	inspector.m_filter->add_check(new tid_check(11));
	inspector.m_parser->process_event(&evt);
	EXPECT_TRUE(evt.is_filtered_out());
	bind_record(evt, 7, 11);
	inspector.m_parser->process_event(&evt);
	EXPECT_FALSE(evt.is_filtered_out());
	EXPECT_EQ(evt.get_thread_info()->m_tid, 11);
}

TEST(trovi_parser, exit_events_give_back_the_saved_enter_event)
{
	trovi inspector;
	trovi_threadinfo *tinfo = add(inspector, 10);
	// Stands for data saved at an enter event. Type 6 must leave it in place for the exit that
	// follows, and type 7 must release it during event_cleanup.
	tinfo->m_lastevent_data.reset(new char[16]);
	tinfo->m_lastevent_cpuid = 2;
	trovi_evt evt(&inspector);
	bind_record(evt, 6, 10);
	inspector.m_parser->process_event(&evt);
	inspector.m_parser->event_cleanup(&evt);
	EXPECT_TRUE(tinfo->is_lastevent_data_valid());
	bind_record(evt, 7, 10);
	inspector.m_parser->process_event(&evt);
	inspector.m_parser->event_cleanup(&evt);
	EXPECT_FALSE(tinfo->is_lastevent_data_valid());
	EXPECT_EQ(tinfo->m_lastevent_data, nullptr);
}

TEST(trovi_evt_threads, the_thread_of_an_unlinked_event_is_looked_up_uncached)
{
	trovi inspector;
	trovi_threadinfo *tinfo = add(inspector, 10);
	trovi_evt evt(&inspector);
	bind_record(evt, 7, 10);
	// process_event is not called here, so the thread is found by its id on request and m_tinfo
	// stays null. Thread 12 was never added, which gives null instead of a new entry.
	EXPECT_EQ(evt.get_thread_info(), tinfo);
	EXPECT_EQ(evt.m_tinfo, nullptr);
	bind_record(evt, 7, 12);
	EXPECT_EQ(evt.get_thread_info(), nullptr);
}

TEST(trovi_evt_threads, descriptor_number_and_last_event_time_come_from_the_thread)
{
	trovi inspector;
	trovi_threadinfo *tinfo = add(inspector, 10);
	tinfo->m_lastevent_fd = 9;
	tinfo->m_lastevent_ts = 555;
	trovi_evt evt(&inspector);
	bind_record(evt, 7, 10);
	inspector.m_parser->process_event(&evt);
	// The thread already holds descriptor 9, yet the event reports no number until it has an
	// fdinfo of its own.
	EXPECT_EQ(evt.get_fd_num(), trovi_evt::NO_FD_NUM);
	trovi_fdinfo_t fdinfo;
	evt.m_fdinfo = &fdinfo;
	EXPECT_EQ(evt.get_fd_num(), 9);
	EXPECT_EQ(evt.get_lastevent_ts(), 555u);
}

TEST(trovi_container_manager, table_of_shared_records_with_removal_subscribers)
{
	trovi inspector;
	trovi_container_manager &containers = inspector.m_container_manager;
	std::vector<std::string> removed;
	containers.subscribe_on_remove_container([&removed](const trovi_container_info &info)
	                                         { removed.push_back(info.m_id); });
	auto first = std::make_shared<trovi_container_info>();
	first->m_id = "abc";
	first->m_container_ip = 0x0100007F;
	containers.add_container(first);
	auto replacement = std::make_shared<trovi_container_info>();
	replacement->m_id = "abc";
	replacement->m_lookup_state = trovi_container_info::lookup_state::STARTED;
	// Adding a known id replaces the record: the table still has one entry, now in the STARTED
	// state.
	containers.add_container(replacement);
	ASSERT_NE(containers.get_container("abc"), nullptr);
	EXPECT_EQ(containers.get_container("abc")->m_lookup_state,
	          trovi_container_info::lookup_state::STARTED);
	EXPECT_EQ(containers.get_container("zzz"), nullptr);
	EXPECT_EQ(containers.get_containers().size(), 1u);

	// Removing an unknown id returns false and must not call the subscribers.
	EXPECT_FALSE(containers.remove_container("zzz"));
	EXPECT_TRUE(removed.empty());
	EXPECT_TRUE(containers.remove_container("abc"));
	EXPECT_EQ(removed, (std::vector<std::string>{"abc"}));
	EXPECT_EQ(containers.get_container("abc"), nullptr);
}

TEST(trovi_container_manager, engines_fill_the_table_from_other_threads)
{
	trovi inspector;
	trovi_container_manager &containers = inspector.m_container_manager;
	std::vector<std::thread> engines;
	for(int e = 0; e < 4; ++e)
	{
		engines.emplace_back(
		    [&containers, e]
		    {
			    for(int j = 0; j < 100; ++j)
			    {
				    auto info = std::make_shared<trovi_container_info>();
				    // The ids run from 0-0 to 3-99 without repeats, so 4 threads of 100 additions
				    // must leave 400 entries; a lost insertion would show in the count.
				    info->m_id = std::to_string(e) + "-" + std::to_string(j);
				    containers.add_container(info);
				    // The result is dropped: the call is there to read the table while other
				    // threads are writing to it.
				    containers.get_containers();
			    }
		    });
	}
	for(std::thread &engine : engines)
	{
		engine.join();
	}
	EXPECT_EQ(containers.get_containers().size(), 400u);
}

TEST(trovi_container_manager, without_engines_every_thread_is_on_the_host)
{
	trovi inspector;
	trovi_threadinfo tinfo(&inspector);
	// Preset so that the check below can tell a field that was rewritten from one that was left
	// alone, even though the call returns false.
	tinfo.m_container_id = "stale";
	EXPECT_FALSE(inspector.m_container_manager.resolve_container(&tinfo, true));
	EXPECT_EQ(tinfo.m_container_id, "");
}
