#include "fd/trovi_partial_transaction.h"
#include "protocols/trovi_http_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using tr_t = trovi_partial_transaction;

class counting_parser : public trovi_http_parser
{
public:
	explicit counting_parser(int *destroyed) : m_destroyed(destroyed) {}
	~counting_parser() override { (*m_destroyed)++; }
	msg_type should_parse(trovi_fdinfo_t *, tr_t::direction, bool, const char *,
	                      uint32_t) override
	{
		return MSG_NONE;
	}
	bool parse_request(const char *, uint32_t) override { return false; }
	bool parse_response(const char *, uint32_t) override { return false; }

private:
	int *m_destroyed;
};

void fill_phases(tr_t *tr)
{
	tr->m_direction = tr_t::DIR_OUT;
	tr->m_start_time = 1;
	tr->m_end_time = 2;
	tr->m_first_exit_time = 3;
	tr->m_prev_direction = tr_t::DIR_IN;
	tr->m_prev_start_time = 4;
	tr->m_prev_end_time = 5;
	tr->m_prev_first_exit_time = 6;
	tr->m_req_start_time = 7;
	tr->m_req_end_time = 8;
	tr->m_req_first_exit_time = 9;
	tr->m_bytes_in = 10;
	tr->m_bytes_out = 11;
	tr->m_prev_bytes_in = 12;
	tr->m_prev_bytes_out = 13;
	tr->m_cpuid = 2;
	tr->m_n_direction_switches = 5;
	tr->m_is_active = true;
	tr->m_type = tr_t::TYPE_HTTP;
}

TEST(partial_transaction, reset_keeps_type_and_current_bytes)
{
	tr_t tr;
	fill_phases(&tr);
	tr.reset();
	EXPECT_EQ(tr_t::DIR_UNKNOWN, tr.m_direction);
	for(uint64_t t : {tr.m_start_time, tr.m_end_time, tr.m_first_exit_time,
	                  tr.m_prev_start_time, tr.m_prev_end_time, tr.m_prev_first_exit_time,
	                  tr.m_req_start_time, tr.m_req_end_time, tr.m_req_first_exit_time})
	{
		EXPECT_EQ(0u, t);
	}
	EXPECT_EQ(tr_t::DIR_UNKNOWN, tr.m_prev_direction);
	EXPECT_EQ(0u, tr.m_n_direction_switches);
	EXPECT_EQ(0u, tr.m_prev_bytes_in + tr.m_prev_bytes_out);
	EXPECT_EQ(-1, tr.m_cpuid);
	EXPECT_FALSE(tr.m_is_active);
	EXPECT_EQ(tr_t::TYPE_HTTP, tr.m_type);
	EXPECT_EQ(10u, tr.m_bytes_in);
	EXPECT_EQ(11u, tr.m_bytes_out);
}

TEST(partial_transaction, mark_active_keeps_the_phase_times)
{
	tr_t tr;
	fill_phases(&tr);
	tr.m_is_active = false;
	tr.mark_active_and_reset(tr_t::TYPE_MYSQL);
	EXPECT_EQ(tr_t::TYPE_MYSQL, tr.m_type);
	EXPECT_TRUE(tr.m_is_active);
	EXPECT_EQ(0u, tr.m_bytes_in + tr.m_bytes_out + tr.m_prev_bytes_in + tr.m_prev_bytes_out);
	EXPECT_EQ(7u, tr.m_req_start_time);
	EXPECT_EQ(tr_t::DIR_OUT, tr.m_direction);
	tr.mark_inactive();
	EXPECT_FALSE(tr.m_is_active);
}

TEST(partial_transaction, copy_has_no_parser_nor_storage_and_owner_frees_parser)
{
	int destroyed = 0;
	{
		tr_t tr;
		fill_phases(&tr);
		tr.m_protoparser = new counting_parser(&destroyed);
		tr.copy_to_reassebly_storage(tr_t::DIR_OUT, "abc", 3);
		tr_t copy(tr);
		EXPECT_EQ(nullptr, copy.m_protoparser);
		EXPECT_EQ(nullptr, copy.m_reassembly_buffer);
		EXPECT_EQ(0u, copy.m_reassembly_buffer_size + copy.m_reassembly_buffer_len);
		EXPECT_EQ(7u, copy.m_req_start_time);
		EXPECT_EQ(13u, copy.m_prev_bytes_out);
		EXPECT_EQ(0, destroyed);
	}
	EXPECT_EQ(1, destroyed);
}

TEST(partial_transaction, reassembly_grows_with_slack_and_restarts_per_direction)
{
	tr_t tr;
	tr.copy_to_reassebly_storage(tr_t::DIR_UNKNOWN, "0123456789", 10);
	EXPECT_EQ(266u, tr.m_reassembly_buffer_size);
	EXPECT_EQ(10u, tr.m_reassembly_buffer_len);
	tr.copy_to_reassebly_storage(tr_t::DIR_UNKNOWN, "ab", 2);
	EXPECT_EQ(266u, tr.m_reassembly_buffer_size);
	EXPECT_EQ("0123456789ab", std::string(tr.m_reassembly_buffer, tr.m_reassembly_buffer_len));

	const std::string big(300, 'x');
	tr.copy_to_reassebly_storage(tr_t::DIR_UNKNOWN, big.data(), big.size());
	EXPECT_EQ(12u + 300u + 256u, tr.m_reassembly_buffer_size);
	EXPECT_EQ(312u, tr.m_reassembly_buffer_len);

	tr.copy_to_reassebly_storage(tr_t::DIR_IN, "z", 1);
	EXPECT_EQ("z", std::string(tr.m_reassembly_buffer, tr.m_reassembly_buffer_len));
}

TEST(partial_transaction, reassembly_past_the_bound_empties_the_storage)
{
	const std::string chunk(tr_t::MAX_REASSEMBLY_BUFFER_SIZE / 2, 'y');
	tr_t tr;
	tr.copy_to_reassebly_storage(tr_t::DIR_UNKNOWN, chunk.data(), chunk.size());
	tr.copy_to_reassebly_storage(tr_t::DIR_UNKNOWN, chunk.data(), chunk.size());
	EXPECT_EQ(tr_t::MAX_REASSEMBLY_BUFFER_SIZE, tr.m_reassembly_buffer_len);
	tr.copy_to_reassebly_storage(tr_t::DIR_UNKNOWN, "y", 1);
	EXPECT_EQ(0u, tr.m_reassembly_buffer_len);

	// A length that would wrap a 32-bit sum is refused before any copy.
	tr.copy_to_reassebly_storage(tr_t::DIR_UNKNOWN, "abc", 3);
	tr.copy_to_reassebly_storage(tr_t::DIR_UNKNOWN, chunk.data(), 0xfffffffeu);
	EXPECT_EQ(0u, tr.m_reassembly_buffer_len);
	EXPECT_LE(tr.m_reassembly_buffer_size, tr_t::MAX_REASSEMBLY_BUFFER_SIZE + 256);
}
} // namespace
