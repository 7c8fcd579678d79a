/*
 * Checks the event object that wraps one captured record: how it is bound, how its parameters are
 * decoded, and what is judged from them, such as category, error kind and dump flags. Records are
 * built in memory, bound with bind or bind_owned, then queried. The event points into the record's
 * bytes, so the record must stay alive while the event is used. Parameters are decoded on demand,
 * and a bit in m_flags tells whether the full decoding has run. For records whose lengths and
 * totals disagree, the capture library's own decoder is the reference.
 */
#include "capture/morv_capture.h"
#include "capture/morv_open_common.h"
#include "event/trovi_evt.h"
#include "event_records.h"
#include "fd/trovi_fdinfo.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr uint16_t READ_EXIT = 7;
constexpr uint16_t CHDIR_EXIT = 95;
constexpr uint16_t GENERIC_EXIT = 1;

// The first parameter is the payload size as a 64-bit result and the second is the payload itself,
// so the two agree: 1024 bytes of data give a result of 1024. The fixed timestamp 1000 and thread
// 42 are what the accessor test expects back.
std::vector<uint8_t> read_exit(const std::vector<uint8_t> &data)
{
	return encode_record(READ_EXIT, 1000, 42, 2, uint64_t{data.size()},
	                     static_cast<const void *>(data.data()), data.size());
}

// The system call number is the single parameter; the category and consumer tests vary it to steer
// the lookup behind a generic event.
std::vector<uint8_t> generic_exit(int id)
{
	return encode_record(GENERIC_EXIT, 0, 0, 1, id);
}

// Sets the type alone, because the category and error checks below are driven by nothing else in
// the descriptor record.
trovi_fdinfo_t fd_of_type(int32_t type)
{
	trovi_fdinfo_t fd;
	fd.m_type = type;
	return fd;
}
} // namespace

TEST(trovi_evt, construction)
{
	trovi inspector;
	const trovi_evt &bound = inspector.m_event;
	EXPECT_EQ(bound.m_inspector, &inspector);
	EXPECT_EQ(bound.m_paramstr_storage.size(), 1024u);
	EXPECT_EQ(bound.m_resolved_paramstr_storage.size(), 1024u);
	EXPECT_EQ(bound.m_event_info_table, g_infotables.m_event_info);

	// Without an inspector the parameter text storage starts at 256 bytes instead of 1024, while
	// the storage for resolved text is 1024 either way. The pointers must start as null, since
	// later lookups tell "not known" by that.
	trovi_evt unbound;
	EXPECT_EQ(unbound.m_inspector, nullptr);
	EXPECT_EQ(unbound.m_paramstr_storage.size(), 256u);
	EXPECT_EQ(unbound.m_resolved_paramstr_storage.size(), 1024u);
	EXPECT_EQ(unbound.m_flags, 0u);
	EXPECT_EQ(unbound.m_tinfo, nullptr);
	EXPECT_EQ(unbound.m_fdinfo, nullptr);
	EXPECT_EQ(unbound.get_check_id(), 0);
}

TEST(trovi_evt, accessors_and_parameters)
{
	const std::vector<uint8_t> data(1024, 'z');
	std::vector<uint8_t> record = read_exit(data);
	trovi_evt evt;
	evt.bind(as_header(record), 3, 17);
	EXPECT_EQ(evt.get_type(), READ_EXIT);
	EXPECT_EQ(evt.get_ts(), 1000u);
	EXPECT_EQ(evt.get_tid(), 42u);
	EXPECT_EQ(evt.get_source(), 1u);
	EXPECT_EQ(evt.get_direction(), 1u);
	EXPECT_STREQ(evt.get_name(), "read");
	EXPECT_EQ(evt.m_cpuid, 3);
	EXPECT_EQ(evt.m_evtnum, 17u);

	// Nothing is decoded before the first use.
	EXPECT_EQ(evt.m_flags & trovi_evt::TROVI_EF_PARAMS_LOADED, 0u);
	// Asking for the count is what triggers the full decoding, so the flag has to be checked on
	// both sides of this call. The accessors above read the header or the event table and must
	// leave the flag clear.
	ASSERT_EQ(evt.get_num_params(), 2u);
	EXPECT_NE(evt.m_flags & trovi_evt::TROVI_EF_PARAMS_LOADED, 0u);

	const trovi_evt_param *res = evt.get_param(0);
	uint64_t res_value = 0;
	ASSERT_EQ(res->m_len, sizeof(res_value));
	// The value lies in the middle of the packed record and may not be aligned for a 64-bit read,
	// so it is copied out instead of being read through a cast pointer.
	memcpy(&res_value, res->m_val, sizeof(res_value));
	EXPECT_EQ(res_value, 1024u);
	const trovi_evt_param *payload = evt.get_param(1);
	ASSERT_EQ(payload->m_len, 1024u);
	// The parameter points into the record itself, after it the record ends.
	EXPECT_EQ(reinterpret_cast<const uint8_t *>(payload->m_val) + payload->m_len,
	          record.data() + record.size());
	EXPECT_EQ(std::string(payload->m_val, payload->m_len), std::string(1024, 'z'));

	EXPECT_STREQ(evt.get_param_name(0), "res");
	EXPECT_STREQ(evt.get_param_name(1), "data");
	EXPECT_EQ(static_cast<uint32_t>(evt.get_param_info(1)->type), ZEK_PT_BYTEBUF);
	// Lookup by name must return the very same parameter objects as lookup by index, hence the
	// pointer comparison. Names are matched with regard to case, and a name that this event type
	// does not list, such as "fd", gives null instead of an exception.
	EXPECT_EQ(evt.get_param_value_raw("data"), payload);
	EXPECT_EQ(evt.get_param_value_raw("res"), res);
	EXPECT_EQ(evt.get_param_value_raw("DATA"), nullptr);
	EXPECT_EQ(evt.get_param_value_raw("fd"), nullptr);

	// Index 2 is the first one past the two parameters. The exception is caught by hand because
	// its text is checked too: it has to begin as the range error of libstdc++'s vector does. Only
	// the beginning is compared, since the rest of that text holds the index and the size.
	try
	{
		evt.get_param(2);
		FAIL() << "no exception";
	}
	catch(const std::out_of_range &ex)
	{
		EXPECT_EQ(std::string(ex.what()).rfind("vector::_M_range_check", 0), 0u)
		    << ex.what();
	}
}

// A name that matches nothing still costs a full decoding: afterwards the flag is set and both
// parameters are in m_params.
TEST(trovi_evt, unknown_names_give_null_after_decoding)
{
	std::vector<uint8_t> record = read_exit(std::vector<uint8_t>(4, 'a'));
	trovi_evt evt;
	evt.bind(as_header(record), 0, 0);
	EXPECT_EQ(evt.get_param_value_raw("nosuch"), nullptr);
	EXPECT_NE(evt.m_flags & trovi_evt::TROVI_EF_PARAMS_LOADED, 0u);
	EXPECT_EQ(evt.m_params.size(), 2u);
}

namespace
{
// A record laid out by hand: the header's count and total length may
// disagree with the lengths and bytes that follow.
std::vector<uint8_t> raw_record(uint16_t type, uint32_t count, const std::vector<uint32_t> &lens,
                                bool wide, uint32_t data_bytes, int32_t total_delta)
{
	// Everything is filled with 'd' first, so length slots for which lens has no entry hold that
	// filler instead of zero. With two narrow lengths and 13 data bytes the size is the header
	// plus 4 plus 13.
	std::vector<uint8_t> record(ZEK_EVT_HDR_LEN + count * (wide ? 4 : 2) + data_bytes, 'd');
	for(size_t i = 0; i < lens.size() && i < count; ++i)
	{
		if(wide)
		{
			memcpy(record.data() + ZEK_EVT_HDR_LEN + 4 * i, &lens[i], 4);
		}
		else
		{
			// A narrow length keeps the low 16 bits only, so a length above 65535 needs the wide
			// layout, as the 70000 in the wide cases does.
			const auto narrow = static_cast<uint16_t>(lens[i]);
			memcpy(record.data() + ZEK_EVT_HDR_LEN + 2 * i, &narrow, 2);
		}
	}
	// The total is the real size shifted by total_delta. A negative delta wraps in the unsigned
	// addition, and the cast to 32 bits brings it back, so -3 yields a header that claims three
	// bytes fewer than the vector holds.
	zek_evt_hdr header{7, 42, static_cast<uint32_t>(record.size() + total_delta), type, count};
	memcpy(record.data(), &header, sizeof(header));
	return record;
}

// The name goes into the failure trace, to tell which layout broke.
struct raw_case
{
	const char *name;
	std::vector<uint8_t> record;
};

// Records whose lengths, count and total agree or not, narrow and wide.
std::vector<raw_case> raw_cases()
{
	constexpr uint16_t PLUGIN_EVENT = 322; // 32-bit lengths
	// The bad cases miss by little on purpose. With 13 data bytes, 8 + 5 fits exactly, 8 + 6 is
	// one too many, and a first length of 14 is too long by itself. A delta of -3 ends the record
	// after 10 of the 13 bytes, in the middle of the second parameter; with no data at all it cuts
	// into the length array instead. For the wide pair, 4 + 70000 fits and 4 + 70001 is one byte
	// over.
	return {
	    {"whole", raw_record(READ_EXIT, 2, {8, 5}, false, 13, 0)},
	    {"second reaches past the end", raw_record(READ_EXIT, 2, {8, 6}, false, 13, 0)},
	    {"first reaches past the end", raw_record(READ_EXIT, 2, {14, 0}, false, 13, 0)},
	    {"total shorter than the bytes", raw_record(READ_EXIT, 2, {8, 5}, false, 13, -3)},
	    {"more than the table lists", raw_record(READ_EXIT, 4, {8, 2, 1, 1}, false, 12, 0)},
	    {"fewer than the table lists", raw_record(READ_EXIT, 1, {8}, false, 8, 0)},
	    {"none", raw_record(READ_EXIT, 0, {}, false, 0, 0)},
	    {"lengths past the total", raw_record(READ_EXIT, 2, {0, 0}, false, 0, -3)},
	    {"wide", raw_record(PLUGIN_EVENT, 2, {4, 70000}, true, 70004, 0)},
	    {"wide, second past the end", raw_record(PLUGIN_EVENT, 2, {4, 70001}, true, 70004, 0)},
	};
}
} // namespace

TEST(trovi_evt, parameters_on_demand_match_the_capture_library_in_any_order)
{
	std::vector<raw_case> cases = raw_cases();
	// Ascending, descending, the count first, and one far past the table.
	const std::vector<std::vector<int>> orders = {
	    {0, 1, 2, 3}, {3, 2, 1, 0}, {-1, 1, 0}, {1, -1}, {31, 0, 1}};
	for(raw_case &c : cases)
	{
		// The decoder reports how many entries it filled; those from n on are not looked at.
		morv_param expected[ZEK_MAX_EVENT_PARAMS];
		const uint32_t n = morv_event_decode_params(as_header(c.record), expected);
		for(const std::vector<int> &order : orders)
		{
			// Each order gets a fresh event, because parameters already decoded for one order
			// would hide a mistake in the next.
			trovi_evt evt;
			evt.bind(as_header(c.record), 0, 0);
			for(int id : order)
			{
				SCOPED_TRACE(std::string(c.name) + ", parameter " +
				             std::to_string(id));
				// A negative id stands for a call to get_num_params. Placed first, it forces the
				// full decoding before any lookup; placed last or in the middle, it has to agree
				// with parameters that were already found one by one.
				if(id < 0)
				{
					EXPECT_EQ(evt.get_num_params(), n);
					continue;
				}
				const trovi_evt_param *p =
				    evt.find_param(static_cast<uint32_t>(id));
				// Past the held parameters find_param answers null, where get_param throws. The id
				// 31 checks this far beyond what the table lists.
				if(static_cast<uint32_t>(id) >= n)
				{
					EXPECT_EQ(p, nullptr);
					continue;
				}
				ASSERT_NE(p, nullptr);
				// Addresses are compared, not bytes: both decoders must point at the same place in
				// the record, without a copy.
				EXPECT_EQ(reinterpret_cast<const uint8_t *>(p->m_val),
				          expected[id].buf);
				EXPECT_EQ(p->m_len, expected[id].len);
			}
			EXPECT_EQ(evt.get_num_params(), n) << c.name;
		}
	}
}

// One parameter peeked, or the parameters through each one peeked in one
// walk (ending before, at and past those the record holds), are the decoded
// ones.
TEST(trovi_evt, a_peeked_parameter_is_the_decoded_one)
{
	std::vector<raw_case> cases = raw_cases();
	for(raw_case &c : cases)
	{
		morv_param expected[ZEK_MAX_EVENT_PARAMS];
		const uint32_t n = morv_event_decode_params(as_header(c.record), expected);
		// One event serves all the ids here, unlike in the test above, because a peek must leave
		// nothing behind that could influence the next one.
		trovi_evt evt;
		evt.bind(as_header(c.record), 0, 0);
		for(uint32_t id = 0; id < ZEK_MAX_EVENT_PARAMS; ++id)
		{
			SCOPED_TRACE(std::string(c.name) + ", parameter " + std::to_string(id));
			trovi_evt_param p{nullptr, 0};
			const bool found = evt.peek_param(id, &p);
			ASSERT_EQ(found, id < n);
			trovi_evt_param walked[ZEK_MAX_EVENT_PARAMS];
			const uint32_t held = evt.peek_params(id, walked);
			// Peeking through id yields id + 1 parameters, or n when the record holds fewer. With
			// n = 2, id 0 gives 1, id 1 gives 2, and id 5 still gives 2.
			ASSERT_EQ(held, std::min(n, id + 1));
			for(uint32_t at = 0; at < held; ++at)
			{
				EXPECT_EQ(reinterpret_cast<const uint8_t *>(walked[at].m_val),
				          expected[at].buf);
				EXPECT_EQ(walked[at].m_len, expected[at].len);
			}
			if(found)
			{
				EXPECT_EQ(reinterpret_cast<const uint8_t *>(p.m_val),
				          expected[id].buf);
				EXPECT_EQ(p.m_len, expected[id].len);
			}
		}
		// Peeking decodes nothing: the parameters still come on demand.
		EXPECT_EQ(evt.m_flags & trovi_evt::TROVI_EF_PARAMS_LOADED, 0u) << c.name;
		EXPECT_EQ(evt.get_num_params(), n) << c.name;
	}
}

TEST(trovi_evt, bind_forgets_the_previous_event)
{
	std::vector<uint8_t> first = read_exit(std::vector<uint8_t>(8, 'a'));
	std::vector<uint8_t> second = encode_record(CHDIR_EXIT, 5, 6, 2, uint64_t{0}, "/tmp");
	trovi_fdinfo_t fd;
	// Supplies an address to pose as a thread record. The pointer is only stored and compared, so
	// nothing may read a thread through it.
	int owner = 0;
	trovi_evt evt;
	evt.bind(as_header(first), 0, 1);
	ASSERT_EQ(evt.get_num_params(), 2u);
	// From here on every piece of per-event state gets a value that differs from its reset value,
	// so that a field bind forgets to clear shows up below. State added to the event later belongs
	// in this list and in the checks after the second bind.
	evt.m_fdinfo = &fd;
	evt.m_tinfo = reinterpret_cast<trovi_threadinfo *>(&owner);
	// The shared pointer owns the heap integer but points at the local variable. Dropping it
	// therefore frees the integer and never tries to delete a thread record or a stack address.
	evt.m_tinfo_ref = std::shared_ptr<trovi_threadinfo>(
	    std::make_shared<int>(0), reinterpret_cast<trovi_threadinfo *>(&owner));
	evt.m_fd_name_changed = true;
	evt.set_iosize(8);
	evt.m_aux_evt = as_header(first);
	evt.m_flags |= trovi_evt::TROVI_EF_IS_TRACER;

	evt.bind(as_header(second), 1, 2);
	EXPECT_EQ(evt.m_flags, 0u);
	EXPECT_EQ(evt.m_fdinfo, nullptr);
	EXPECT_EQ(evt.m_tinfo, nullptr);
	EXPECT_FALSE(evt.m_tinfo_ref);
	EXPECT_FALSE(evt.m_fd_name_changed);
	EXPECT_EQ(evt.get_iosize(), 0u);
	EXPECT_EQ(evt.m_aux_evt, nullptr);
	EXPECT_STREQ(evt.get_name(), "chdir");
	ASSERT_EQ(evt.get_num_params(), 2u);
	// The parameters must come from the second record, with names taken from the second type. The
	// first event has no "path", so leftovers of its decoding would give null here.
	const trovi_evt_param *path = evt.get_param_value_raw("path");
	ASSERT_NE(path, nullptr);
	EXPECT_STREQ(path->m_val, "/tmp");
}

TEST(trovi_evt, owned_records_live_with_the_event)
{
	std::vector<uint8_t> record = read_exit(std::vector<uint8_t>(16, 'q'));
	std::unique_ptr<uint8_t[]> owned(new uint8_t[record.size()]);
	memcpy(owned.get(), record.data(), record.size());
	// The address is noted before the move, since the unique pointer is empty afterwards. Equality
	// below shows that the event took over the buffer itself and did not copy it.
	const uint8_t *raw = owned.get();
	trovi_evt evt;
	evt.bind_owned(std::move(owned), 2, 9);
	EXPECT_EQ(reinterpret_cast<const uint8_t *>(evt.m_pevt), raw);
	EXPECT_EQ(evt.m_record_storage.get(), raw);
	EXPECT_EQ(evt.get_param(1)->m_len, 16u);
	EXPECT_EQ(evt.m_cpuid, 2);
}

TEST(trovi_evt, shared_thread_record_is_cached)
{
	trovi_evt evt;
	std::vector<uint8_t> record = bare_record(CHDIR_EXIT);
	evt.bind(as_header(record), 0, 0);
	// With no shared reference and no inspector there is no thread to find. This null must not
	// stick: the reference set next has to be picked up by the following call.
	EXPECT_EQ(evt.get_thread_info(), nullptr);
	auto owner = std::make_shared<int>(0);
	trovi_threadinfo *thread = reinterpret_cast<trovi_threadinfo *>(owner.get());
	evt.m_tinfo_ref = std::shared_ptr<trovi_threadinfo>(owner, thread);
	EXPECT_EQ(evt.get_thread_info(), thread);
	// The lookup also stores the plain pointer, so later calls need not go through the shared
	// reference.
	EXPECT_EQ(evt.m_tinfo, thread);
}

TEST(trovi_evt, sub_categories)
{
	struct case_t
	{
		uint16_t type;
		int32_t fd_type; // -2: no descriptor record
		uint32_t category;
		uint32_t subcategory;
	};
	// For the read and close types the descriptor type picks the subcategory; a missing or unset
	// descriptor gives SC_UNKNOWN, whereas a descriptor of unknown type gives SC_OTHER. The chdir
	// type falls in the process category, where the descriptor is ignored and the answer is
	// SC_NONE.
	const case_t cases[] = {
	    {READ_EXIT, -2, ZEK_EC_IO_READ, trovi_evt::SC_UNKNOWN},
	    {CHDIR_EXIT, -2, ZEK_EC_PROCESS, trovi_evt::SC_NONE},
	    {CHDIR_EXIT, MORV_FD_FILE, ZEK_EC_PROCESS, trovi_evt::SC_NONE},
	    {READ_EXIT, MORV_FD_UNSET, ZEK_EC_IO_READ, trovi_evt::SC_UNKNOWN},
	    {READ_EXIT, MORV_FD_UNKNOWN, ZEK_EC_IO_READ, trovi_evt::SC_OTHER},
	    {READ_EXIT, MORV_FD_FILE, ZEK_EC_IO_READ, trovi_evt::SC_FILE},
	    {READ_EXIT, MORV_FD_DIRECTORY, ZEK_EC_IO_READ, trovi_evt::SC_FILE},
	    {READ_EXIT, MORV_FD_IPV4, ZEK_EC_IO_READ, trovi_evt::SC_NET},
	    {READ_EXIT, MORV_FD_IPV6, ZEK_EC_IO_READ, trovi_evt::SC_NET},
	    {READ_EXIT, MORV_FD_IPV4_SERVER, ZEK_EC_IO_READ, trovi_evt::SC_NET},
	    {READ_EXIT, MORV_FD_IPV6_SERVER, ZEK_EC_IO_READ, trovi_evt::SC_NET},
	    {READ_EXIT, MORV_FD_PIPE, ZEK_EC_IO_READ, trovi_evt::SC_IPC},
	    {READ_EXIT, MORV_FD_UNIX, ZEK_EC_IO_READ, trovi_evt::SC_IPC},
	    {READ_EXIT, MORV_FD_EVENT, ZEK_EC_IO_READ, trovi_evt::SC_IPC},
	    {READ_EXIT, MORV_FD_UNSUPPORTED, ZEK_EC_IO_READ, trovi_evt::SC_OTHER},
	    {READ_EXIT, MORV_FD_SIGNALFD, ZEK_EC_IO_READ, trovi_evt::SC_IPC},
	    {READ_EXIT, MORV_FD_EVENTPOLL, ZEK_EC_IO_READ, trovi_evt::SC_OTHER},
	    {READ_EXIT, MORV_FD_INOTIFY, ZEK_EC_IO_READ, trovi_evt::SC_IPC},
	    {READ_EXIT, MORV_FD_TIMERFD, ZEK_EC_IO_READ, trovi_evt::SC_OTHER},
	    {READ_EXIT, MORV_FD_NETLINK, ZEK_EC_IO_READ, trovi_evt::SC_OTHER},
	    {READ_EXIT, MORV_FD_FILE_V2, ZEK_EC_IO_READ, trovi_evt::SC_FILE},
	    {READ_EXIT, 17, ZEK_EC_IO_READ, trovi_evt::SC_UNKNOWN},
	    // close exit: I/O of the third kind.
	    {5, MORV_FD_PIPE, ZEK_EC_IO_OTHER, trovi_evt::SC_IPC},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.type) + " fd type " + std::to_string(c.fd_type));
		std::vector<uint8_t> record = bare_record(c.type);
		trovi_fdinfo_t fd = fd_of_type(c.fd_type);
		trovi_evt evt;
		evt.bind(as_header(record), 0, 0);
		evt.m_fdinfo = c.fd_type == -2 ? nullptr : &fd;
		// Neither 999 is a valid answer, so a field that get_category leaves unwritten fails the
		// comparison.
		trovi_evt::category cat = {999, 999};
		evt.get_category(&cat);
		EXPECT_EQ(cat.m_category, c.category);
		EXPECT_EQ(cat.m_subcategory, c.subcategory);
	}
}

TEST(trovi_evt, generic_events_take_the_system_call_category)
{
	struct case_t
	{
		int id;
		bool changed;
		uint32_t category;
	};
	// The system call number selects the category. 332 is the last number that has one; from 333
	// on the output must stay exactly as the caller passed it, here 77 and 88.
	const case_t cases[] = {
	    {3, true, ZEK_EC_IO_READ}, {1, true, ZEK_EC_PROCESS}, {332, true, ZEK_EC_IO_OTHER},
	    {333, false, 0},           {65535, false, 0},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(c.id);
		std::vector<uint8_t> record = generic_exit(c.id);
		trovi_evt evt;
		evt.bind(as_header(record), 0, 0);
		trovi_evt::category cat = {77, 88};
		evt.get_category(&cat);
		EXPECT_EQ(cat.m_category, c.changed ? c.category : 77u);
		EXPECT_EQ(cat.m_subcategory, c.changed ? trovi_evt::SC_NONE : 88u);
	}

	// This record offers no system call number, so reading the parameter throws before anything is
	// written to the output.
	std::vector<uint8_t> empty = bare_record(GENERIC_EXIT);
	trovi_evt evt;
	evt.bind(as_header(empty), 0, 0);
	trovi_evt::category cat = {77, 88};
	EXPECT_THROW(evt.get_category(&cat), std::out_of_range);
	EXPECT_EQ(cat.m_category, 77u);
}

TEST(trovi_evt, syscall_errors)
{
	// 0, 11, 110 and 115 do not count as errors. The test is on exact values, so 111 next to 110
	// does count, and so does a negative code. No record is bound, as the answer depends on
	// m_errorcode alone.
	const std::pair<int32_t, bool> cases[] = {{0, false},  {2, true},    {1, true},
	                                          {11, false}, {110, false}, {115, false},
	                                          {111, true}, {-5, true}};
	trovi_evt evt;
	for(const auto &c : cases)
	{
		evt.m_errorcode = c.first;
		EXPECT_EQ(evt.is_syscall_error(), c.second) << c.first;
	}
}

TEST(trovi_evt, file_and_network_errors)
{
	struct case_t
	{
		uint16_t type;
		int32_t fd_type; // -2: no descriptor record
		bool open_error;
		bool file_error;
		bool network_error;
	};
	// Without a descriptor the event type decides: 327 is then both an open error and a file
	// error. With a file descriptor the same 327 remains a file error but is no open error.
	// Directories give neither, and server sockets are no network errors although connected ones
	// are. A descriptor also overrides the type list, as 23 with a unix socket shows.
	const case_t cases[] = {
	    {327, -2, true, true, false},
	    {3, -2, true, true, false},
	    {59, -2, true, true, false},
	    {103, -2, true, true, false},
	    {307, -2, true, true, false},
	    {337, -2, true, true, false},
	    {2, -2, false, false, false},
	    {327, MORV_FD_FILE, false, true, false},
	    {READ_EXIT, MORV_FD_FILE_V2, false, true, false},
	    {READ_EXIT, MORV_FD_DIRECTORY, false, false, false},
	    {READ_EXIT, MORV_FD_IPV4, false, false, true},
	    {READ_EXIT, MORV_FD_IPV6, false, false, true},
	    {READ_EXIT, MORV_FD_IPV4_SERVER, false, false, false},
	    {21, -2, false, false, true},
	    {23, -2, false, false, true},
	    {27, -2, false, false, true},
	    {57, -2, false, false, true},
	    {247, -2, false, false, true},
	    {249, -2, false, false, true},
	    {22, -2, false, false, false},
	    {23, MORV_FD_UNIX, false, false, false},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.type) + " fd type " + std::to_string(c.fd_type));
		std::vector<uint8_t> record = bare_record(c.type);
		trovi_fdinfo_t fd = fd_of_type(c.fd_type);
		trovi_evt evt;
		evt.bind(as_header(record), 0, 0);
		evt.m_fdinfo = c.fd_type == -2 ? nullptr : &fd;
		EXPECT_EQ(evt.is_file_open_error(), c.open_error);
		EXPECT_EQ(evt.is_file_error(), c.file_error);
		EXPECT_EQ(evt.is_network_error(), c.network_error);
	}
}

TEST(trovi_evt, simple_consumer_consider)
{
	struct case_t
	{
		std::vector<uint8_t> record;
		bool considered;
		const char *what;
	};
	// A generic event is judged by the system call it carries, not by its own type: number 80 is
	// wanted and number 3 is not. Numbers past the table, from 333 on, must be refused without an
	// out-of-range read.
	const case_t cases[] = {
	    {bare_record(READ_EXIT), false, "may be skipped"},
	    {bare_record(CHDIR_EXIT), true, "modifies state only"},
	    {bare_record(197), false, "never produced"},
	    {bare_record(148), false, "no parser reset"},
	    {bare_record(11), false, "older layout"},
	    {generic_exit(3), false, "generic read"},
	    {generic_exit(80), true, "generic fchdir"},
	    {generic_exit(332), false, "last id, may be skipped"},
	    {generic_exit(333), false, "past the table"},
	    {generic_exit(65535), false, "far past the table"},
	};
	for(const case_t &c : cases)
	{
		std::vector<uint8_t> record = c.record;
		trovi_evt evt;
		evt.bind(as_header(record), 0, 0);
		EXPECT_EQ(evt.simple_consumer_consider(), c.considered) << c.what;
	}
}

TEST(trovi_evt, dump_flags)
{
	struct case_t
	{
		uint16_t type;
		bool filtered_out;
		bool fatfile;
		bool tracer;
		uint32_t flags;
		bool drop;
	};
	// The flags add up: 1 for a filtered event kept because it changes state, 2 for a tracer, 4
	// for a large payload. Type 324, filtered in fatfile mode and marked as tracer, gives 1 + 2 +
	// 4 = 7 and is kept. Without fatfile mode a filtered event is dropped, yet the 4 is still
	// reported, as for 322. Internal events are never dropped in these cases, and carry the 1 only
	// if they change state.
	const case_t cases[] = {
	    {READ_EXIT, false, false, false, 0, false},
	    {READ_EXIT, false, false, true, 2, false},
	    {READ_EXIT, true, false, false, 0, true},
	    {READ_EXIT, true, true, false, 0, true},
	    {CHDIR_EXIT, true, true, false, 1, false},
	    {CHDIR_EXIT, true, true, true, 3, false},
	    {CHDIR_EXIT, true, false, false, 0, true},
	    {148, true, false, false, 0, false}, // internal
	    {148, true, true, false, 0, false},  // internal, state unchanged
	    {260, true, false, false, 0, false}, // internal, state-changing
	    {260, true, true, false, 1, false},
	    {322, false, false, false, 4, false}, // large payload
	    {322, true, false, false, 4, true},
	    {324, true, true, false, 5, false},
	    {324, true, true, true, 7, false},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.type) + (c.filtered_out ? " filtered" : "") +
		             (c.fatfile ? " fatfile" : "") + (c.tracer ? " tracer" : ""));
		trovi inspector;
		inspector.m_fatfile_dump_mode = c.fatfile;
		std::vector<uint8_t> record = bare_record(c.type);
		// The inspector's own event is used because the fatfile mode is reached through the
		// inspector.
		trovi_evt &evt = inspector.m_event;
		evt.bind(as_header(record), 0, 0);
		evt.m_filtered_out = c.filtered_out;
		if(c.tracer)
		{
			// This has to follow bind, which resets m_flags to 0.
			evt.m_flags |= trovi_evt::TROVI_EF_IS_TRACER;
		}
		// Starts as the opposite of the expected answer, so a call that does not write it fails.
		bool drop = !c.drop;
		EXPECT_EQ(evt.get_dump_flags(&drop), c.flags);
		EXPECT_EQ(drop, c.drop);
	}
}

TEST(trovi_evt, dump_flags_of_the_capture)
{
	// Without an open capture there are no capture-library flags.
	trovi inspector;
	EXPECT_EQ(inspector.m_event.get_dump_flags(), 0u);
	trovi_evt unbound;
	EXPECT_EQ(unbound.get_dump_flags(), 0u);

	char error[MORV_ERROR_BUF_LEN];
	// The handle is only allocated and no capture is opened; the flags of the last event are then
	// planted in it directly.
	inspector.m_capture = morv_alloc_handle(MORV_MODE_CAPTURE, error);
	ASSERT_NE(inspector.m_capture, nullptr) << error;
	inspector.m_capture->m_file.m_last_evt_dump_flags = 5;
	EXPECT_EQ(inspector.m_event.get_dump_flags(), 5u);
	morv_close(inspector.m_capture);
	// Cleared so that the inspector does not go out of scope still holding the closed handle.
	inspector.m_capture = nullptr;
}
