#include "parser_fixture.h"

#include "capture/morv_codes.h"
#include "events/zek_event_info.h"
#include "trovi_exception.h"

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
class parser_corpus_runner : public parser_fixture
{
protected:
	void run_every_type(bool with_capture);
	// Container and Kubernetes payloads of random bytes are rarely JSON: the
	// parser refuses those with its own error, every other record is taken.
	void feed_random(built_event rec)
	{
		const uint16_t type = rec.type();
		const char *refusal = nullptr;
		if(type == 272 || type == 324)
		{
			refusal = "Invalid JSON encountered while parsing container info: ";
		}
		else if(type == 260)
		{
			refusal = "Invalid K8s capture JSON encountered (";
		}
		if(refusal == nullptr)
		{
			feed(std::move(rec));
			return;
		}
		try
		{
			feed(std::move(rec));
		}
		catch(const trovi_exception &e)
		{
			const std::string what = e.what();
			EXPECT_TRUE(what.rfind(refusal, 0) == 0 ||
			            (type == 260 && what == "Unrecognized K8s capture format."))
			    << what;
		}
	}
};
using parser_corpus = parser_corpus_runner;

// A well-formed record of type with random bytes: the table's width for
// fixed-width parameters, a short random length for the others, and a
// random number of the table's parameters (short records included).
std::vector<uint8_t> random_record(std::mt19937_64 &rng, uint16_t type, uint64_t ts, uint64_t tid)
{
	const zek_event_info &info = g_event_info[type];
	const bool large = (info.flags & ZEK_EF_LARGE_PAYLOAD) != 0;
	const uint32_t n =
	    info.nparams == 0 ? 0 : static_cast<uint32_t>(rng() % (info.nparams + 1));
	std::vector<std::vector<uint8_t>> params;
	// Small values, so that descriptors and threads meet again.
	const uint8_t small[] = {0, 1, 2, 3, 4, 5, 0xFF, 0x9C};
	for(uint32_t i = 0; i < n; ++i)
	{
		const int width = zek_param_type_width(info.params[i].type);
		const size_t len = width > 0 ? static_cast<size_t>(width) : rng() % 24;
		std::vector<uint8_t> bytes(len);
		for(size_t b = 0; b < len; ++b)
		{
			bytes[b] = b == 0 || rng() % 4 == 0 ? small[rng() % sizeof(small)] : 0;
			if(width > 0 && bytes[0] == 0xFF && b > 0)
			{
				bytes[b] = 0xFF; // -1 at any width
			}
		}
		if(width < 0 && len > 0 && rng() % 2 == 0)
		{
			bytes.back() = 0; // a terminated text
		}
		params.push_back(bytes);
	}
	const size_t lengths = n * (large ? 4 : 2);
	size_t total = ZEK_EVT_HDR_LEN + lengths;
	for(const auto &p : params)
	{
		total += p.size();
	}
	std::vector<uint8_t> record(total);
	zek_evt_hdr hdr = {ts, tid, static_cast<uint32_t>(total), type, n};
	memcpy(record.data(), &hdr, sizeof(hdr));
	zek_evt_hdr *out = reinterpret_cast<zek_evt_hdr *>(record.data());
	size_t pos = ZEK_EVT_HDR_LEN + lengths;
	for(uint32_t i = 0; i < n; ++i)
	{
		if(large)
		{
			morv_event_set_param_length_large(out, i,
			                                  static_cast<uint32_t>(params[i].size()));
		}
		else
		{
			morv_event_set_param_length_regular(
			    out, i, static_cast<uint16_t>(params[i].size()));
		}
		if(!params[i].empty())
		{
			memcpy(record.data() + pos, params[i].data(), params[i].size());
		}
		pos += params[i].size();
	}
	return record;
}

// With a no-driver handle, missing threads are read from /proc or made
// placeholders, so clones also meet incomplete parents.
TEST_F(parser_corpus, random_sequences_of_every_type_leave_consistent_tables)
{
	for(bool with_capture : {false, true})
	{
		m_inspector.reset(new trovi());
		m_inspector->m_parser->set_fd_listener(&m_listener);
		if(with_capture)
		{
			open_nodriver();
		}
		run_every_type(with_capture);
		if(with_capture)
		{
			morv_close(m_inspector->m_capture);
			m_inspector->m_capture = nullptr;
		}
	}
}

void parser_corpus_runner::run_every_type(bool with_capture)
{
	std::mt19937_64 rng(20261216);
	for(int64_t pid : {1, 2, 3, 4, 5})
	{
		add_process(pid);
	}
	m_inspector->m_parser->m_drop_event_flags = 0;
	char error[MORV_ERROR_BUF_LEN];
	size_t fed = 0;
	for(int round = 0; round < 12; ++round)
	{
		for(uint16_t type = 0; type < ZEK_EVENT_MAX; ++type)
		{
			// Enter and exit of one call on one thread, or a lone event.
			const uint64_t tid = 1 + rng() % 6;
			for(uint16_t t : {static_cast<uint16_t>(type & ~1u), type})
			{
				built_event rec;
				rec.m_record = random_record(rng, t, next_ts(), tid);
				ASSERT_EQ(morv_event_validate(rec.m_record.data(),
				                              rec.m_record.size(), error),
				          MORV_SUCCESS)
				    << error;
				feed_random(std::move(rec));
				++fed;
			}
		}
	}
	EXPECT_EQ(fed, 12u * ZEK_EVENT_MAX * 2) << with_capture;
	// Every thread's table still answers lookups of what it holds.
	for(const auto &entry : m_inspector->m_thread_manager->m_threadtable)
	{
		trovi_fdtable *table = entry.second->get_fd_table();
		if(table == nullptr)
		{
			continue;
		}
		for(auto &fd : table->writable_records())
		{
			EXPECT_EQ(entry.second->get_fd(fd.first), &fd.second);
		}
	}
}

// Names, kinds and flags of every descriptor of every thread.
std::map<std::tuple<int64_t, int64_t>, std::tuple<std::string, int32_t, uint32_t>>
descriptor_snapshot(trovi &inspector)
{
	std::map<std::tuple<int64_t, int64_t>, std::tuple<std::string, int32_t, uint32_t>> out;
	for(const auto &entry : inspector.m_thread_manager->m_threadtable)
	{
		for(const auto &fd : entry.second->m_fdtable.records())
		{
			out[{entry.first, fd.first}] = std::make_tuple(
			    fd.second.tostring(), fd.second.m_type, fd.second.m_flags);
		}
	}
	return out;
}

TEST_F(parser_corpus, without_a_listener_a_sequence_leaves_the_same_tables)
{
	std::map<std::tuple<int64_t, int64_t>, std::tuple<std::string, int32_t, uint32_t>> seen[2];
	size_t threads[2];
	for(int with_listener = 0; with_listener < 2; ++with_listener)
	{
		m_inspector.reset(new trovi());
		m_inspector->m_parser->set_fd_listener(with_listener != 0 ? &m_listener : nullptr);
		m_listener.m_calls.clear();
		std::mt19937_64 rng(7);
		for(int64_t pid : {1, 2, 3})
		{
			add_process(pid);
		}
		for(int j = 0; j < 3000; ++j)
		{
			const uint16_t type = static_cast<uint16_t>(rng() % ZEK_EVENT_MAX);
			built_event rec;
			rec.m_record = random_record(rng, type, next_ts(), 1 + rng() % 4);
			feed_random(std::move(rec));
		}
		seen[with_listener] = descriptor_snapshot(*m_inspector);
		threads[with_listener] = m_inspector->m_thread_manager->m_threadtable.size();
	}
	EXPECT_FALSE(m_listener.m_calls.empty());
	EXPECT_EQ(threads[0], threads[1]);
	EXPECT_EQ(seen[0], seen[1]);
}
} // namespace
