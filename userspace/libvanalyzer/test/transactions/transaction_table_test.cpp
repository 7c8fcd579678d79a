#include "analyzer/trovi_analyzer.h"
#include "connections/trovi_connection.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_partial_transaction.h"
#include "protocols/trovi_http_parser.h"
#include "records/analyzer_thread.h"
#include "transactions/trovi_transaction_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using tr_t = trovi_partial_transaction;

// Records what the transaction asks of it; its results are set by the test.
class scripted_parser : public trovi_http_parser
{
public:
	explicit scripted_parser(proto type = PROTO_HTTP) : m_type(type)
	{
		m_url = "g/x";
		m_status_code = 200;
	}
	msg_type should_parse(trovi_fdinfo_t *, tr_t::direction dir, bool switched, const char *,
	                      uint32_t) override
	{
		m_asked.push_back({dir, switched});
		return dir == tr_t::DIR_OUT ? MSG_REQUEST : MSG_RESPONSE;
	}
	bool parse_request(const char *, uint32_t) override
	{
		m_requests++;
		m_is_valid = false;
		m_is_req_valid = m_accept_requests;
		return m_accept_requests;
	}
	bool parse_response(const char *, uint32_t) override
	{
		m_responses++;
		m_is_valid = true;
		return true;
	}
	proto get_type() override { return m_type; }

	proto m_type;
	bool m_accept_requests = true;
	std::vector<std::pair<tr_t::direction, bool>> m_asked;
	int m_requests = 0;
	int m_responses = 0;
};

class transaction_fixture : public ::testing::Test
{
protected:
	transaction_fixture() : m_analyzer(nullptr), m_thread(nullptr, &m_analyzer, 2)
	{
		m_thread.m_tid = 100;
		m_thread.m_pid = 100;
		m_thread.init();
		m_fd.m_type = MORV_FD_IPV4;
		m_connection.m_client_tid = 100;
	}

	void server() { m_fd.m_flags |= trovi_fdinfo_t::FLAGS_ROLE_SERVER; }

	void io(tr_t::direction dir, uint64_t enter, uint64_t exit, uint32_t bytes,
	        trovi_connection *connection = nullptr, int32_t cpu = 1)
	{
		m_tr.update(&m_analyzer, &m_thread, &m_fd, connection ? connection : &m_connection,
		            enter, exit, cpu, dir, "data", bytes, bytes == 0 ? 0 : 4);
	}

	const trovi_counter_time_bidirectional &thread_counts() const
	{
		return *m_thread.m_transaction_counters.get_counter();
	}
	uint32_t total_transactions() const
	{
		return m_analyzer.m_trans_table->m_n_client_transactions +
		       m_analyzer.m_trans_table->m_n_server_transactions;
	}

	trovi_analyzer m_analyzer;
	thread_analyzer_info m_thread;
	trovi_fdinfo_t m_fd;
	trovi_connection m_connection;
	tr_t m_tr;
};

TEST_F(transaction_fixture, client_exchange_completes_at_the_next_request)
{
	auto *parser = new scripted_parser();
	m_tr.m_type = tr_t::TYPE_HTTP;
	m_tr.m_protoparser = parser;
	io(tr_t::DIR_OUT, 1000, 1100, 50);
	io(tr_t::DIR_IN, 4000, 5000, 200);
	EXPECT_EQ(0u, total_transactions());
	io(tr_t::DIR_OUT, 6000, 6100, 30);

	EXPECT_EQ(1u, m_analyzer.m_trans_table->m_n_client_transactions);
	EXPECT_EQ(1u, thread_counts().m_count_out);
	EXPECT_EQ(3900u, thread_counts().m_time_ns_out);
	EXPECT_EQ(1u, m_connection.m_transaction_metrics.get_counter()->m_count_out);
	EXPECT_EQ(3900u, m_connection.m_transaction_metrics.get_counter()->m_time_ns_out);
	EXPECT_EQ(1u, m_thread.m_external_transaction_counters.get_counter()->m_count_out)
	    << "client-only connection";
	EXPECT_TRUE(m_thread.m_analysis_flags & thread_analyzer_info::TAF_REMOTE_IPV4_CLIENT);

	const trovi_http_state &http = m_thread.main_thread_ainfo()->m_protostate.m_http;
	ASSERT_EQ(1u, http.m_client_urls.count("g/x"));
	EXPECT_EQ(50u, http.m_client_urls.at("g/x").m_bytes_out);
	EXPECT_EQ(200u, http.m_client_urls.at("g/x").m_bytes_in);

	const auto &lists = m_thread.main_thread_ainfo()->m_client_transactions;
	ASSERT_EQ(2u, lists.size());
	ASSERT_EQ(1u, lists[1].size());
	EXPECT_EQ(1100u, lists[1][0].m_stime);
	EXPECT_EQ(5000u, lists[1][0].m_etime);
	EXPECT_EQ(trovi_trlist_entry::FL_EXTERNAL, lists[1][0].m_flags);

	EXPECT_EQ(2, parser->m_requests);
	EXPECT_EQ(1, parser->m_responses);
	EXPECT_EQ(tr_t::DIR_OUT, parser->m_asked[0].first);
	EXPECT_TRUE(parser->m_asked[0].second);
}

TEST_F(transaction_fixture, stalled_server_request_is_dropped)
{
	server();
	io(tr_t::DIR_IN, 1000, 1100, 10);
	io(tr_t::DIR_IN, 600001100, 600001200, 10);
	EXPECT_EQ(tr_t::DIR_UNKNOWN, m_tr.m_direction);
	EXPECT_FALSE(m_tr.m_is_active);
	io(tr_t::DIR_OUT, 600002000, 600003000, 10);
	io(tr_t::DIR_IN, 600004000, 600005000, 10);
	EXPECT_EQ(0u, total_transactions());
}

// Whatever follows a stall (the request's last part, its response, a close)
// counts nothing of it; the next exchange counts again.
TEST_F(transaction_fixture, a_stalled_request_counts_nothing_when_it_completes)
{
	struct stall_case
	{
		const char *name;
		bool server;
	};
	// The client first: server() only adds the role.
	for(const stall_case &c : {stall_case{"client", false}, stall_case{"server", true}})
	{
		m_tr.reset();
		if(c.server)
		{
			server();
		}
		const tr_t::direction req = c.server ? tr_t::DIR_IN : tr_t::DIR_OUT;
		const tr_t::direction resp = c.server ? tr_t::DIR_OUT : tr_t::DIR_IN;
		io(req, 1000, 1100, 73);
		io(req, 600001100, 600001200, 10);
		io(req, 600002000, 600002100, 2);
		io(resp, 600003000, 600004000, 300);
		io(req, 600005000, 600005100, 40);
		EXPECT_EQ(0u, total_transactions()) << c.name;
		io(resp, 600006000, 600007000, 300);
		io(tr_t::DIR_CLOSE, 0, 0, 0);
		EXPECT_EQ(1u, total_transactions()) << c.name << ": the next exchange";
		m_analyzer.m_trans_table->m_n_client_transactions = 0;
		m_analyzer.m_trans_table->m_n_server_transactions = 0;
	}
}

TEST_F(transaction_fixture, server_reads_within_the_stall_limit_extend_the_request)
{
	server();
	m_connection.m_client_tid = 0;
	m_connection.m_server_tid = 100;
	io(tr_t::DIR_IN, 1000, 1100, 10);
	io(tr_t::DIR_IN, 2000, 500001100, 10);
	io(tr_t::DIR_OUT, 500002000, 500003000, 10);
	io(tr_t::DIR_CLOSE, 0, 0, 0);
	EXPECT_EQ(1u, m_analyzer.m_trans_table->m_n_server_transactions);
	EXPECT_EQ(1u, thread_counts().m_count_in);
	EXPECT_EQ(500003000u - 1100u, thread_counts().m_time_ns_in);
	EXPECT_TRUE(m_thread.m_analysis_flags & thread_analyzer_info::TAF_REMOTE_IPV4_SERVER);
	EXPECT_EQ(tr_t::DIR_UNKNOWN, m_tr.m_prev_direction);
}

TEST_F(transaction_fixture, close_after_the_request_counts_nothing)
{
	io(tr_t::DIR_OUT, 1000, 1100, 50);
	io(tr_t::DIR_CLOSE, 0, 0, 0);
	EXPECT_EQ(0u, total_transactions());
	EXPECT_EQ(0u, thread_counts().get_tot_count());
}

TEST_F(transaction_fixture, tls_counts_only_once_valid)
{
	auto *parser = new scripted_parser(trovi_protocol_parser::PROTO_TLS);
	m_tr.m_type = tr_t::TYPE_TLS;
	m_tr.m_protoparser = parser;
	parser->m_accept_requests = false;
	io(tr_t::DIR_OUT, 1000, 1100, 50);
	io(tr_t::DIR_IN, 2000, 2100, 50);
	io(tr_t::DIR_OUT, 3000, 3100, 50);
	EXPECT_EQ(0u, total_transactions());
	EXPECT_EQ(0, parser->m_responses) << "no response parsed without a valid request";

	parser->m_is_valid = true;
	io(tr_t::DIR_IN, 4000, 4100, 50);
	io(tr_t::DIR_OUT, 5000, 5100, 50);
	EXPECT_EQ(1u, total_transactions());
	EXPECT_TRUE(m_thread.main_thread_ainfo()->m_protostate.m_http.m_client_urls.empty())
	    << "TLS has no protocol statistics";
}

TEST_F(transaction_fixture, null_connection_only_deactivates)
{
	m_tr.mark_active_and_reset(tr_t::TYPE_IP);
	m_tr.m_bytes_in = 7;
	m_tr.update(&m_analyzer, &m_thread, &m_fd, nullptr, 1, 2, 1, tr_t::DIR_IN, "d", 4, 1);
	EXPECT_FALSE(m_tr.m_is_active);
	EXPECT_EQ(7u, m_tr.m_bytes_in);
	EXPECT_EQ(-1, m_tr.m_cpuid);
	EXPECT_EQ(tr_t::DIR_UNKNOWN, m_tr.m_direction);
	EXPECT_EQ(0u, m_tr.m_n_direction_switches);
}

TEST_F(transaction_fixture, zero_byte_switch_stays_unknown_but_emits)
{
	io(tr_t::DIR_OUT, 1000, 1100, 50);
	io(tr_t::DIR_IN, 2000, 2100, 0);
	EXPECT_EQ(tr_t::DIR_UNKNOWN, m_tr.m_direction);
	EXPECT_EQ(2u, m_tr.m_n_direction_switches);
	EXPECT_EQ(1100u, m_tr.m_req_first_exit_time) << "emit saw the request phase end";
}

TEST_F(transaction_fixture, transactions_on_unknown_cpus_are_not_listed)
{
	const std::pair<int32_t, bool> cases[] = {{0, true}, {1, true}, {2, false}, {-1, false}};
	for(const auto &c : cases)
	{
		tr_t tr;
		tr.m_cpuid = c.first;
		tr.m_req_first_exit_time = 1;
		tr.m_prev_end_time = 2;
		m_thread.m_main_thread_ainfo.reset();
		m_thread.add_completed_server_transaction(&tr, false);
		size_t listed = 0;
		for(const auto &list : m_thread.main_thread_ainfo()->m_server_transactions)
		{
			listed += list.size();
		}
		EXPECT_EQ(c.second ? 1u : 0u, listed) << c.first;
	}
}

TEST_F(transaction_fixture, server_by_mean_incoming_time)
{
	struct server_case
	{
		uint32_t count;
		uint64_t time;
		bool server;
	};
	const server_case cases[] = {
	    {1, 1000, false}, {2, 1000, true}, {2, 5999999998, true}, {2, 6000000000, false}};
	for(const auto &c : cases)
	{
		m_thread.m_transaction_counters.clear();
		m_thread.m_transaction_counters.add_in(c.count, c.time);
		EXPECT_EQ(c.server, trovi_transaction_table::is_transaction_server(&m_thread))
		    << c.count << " " << c.time;
	}
}

TEST_F(transaction_fixture, unix_socket_roles)
{
	m_fd.m_type = MORV_FD_UNIX;
	server();
	io(tr_t::DIR_IN, 1000, 1100, 50);
	io(tr_t::DIR_OUT, 2000, 2100, 50);
	io(tr_t::DIR_IN, 3000, 3100, 50);
	EXPECT_EQ(thread_analyzer_info::TAF_UNIX_SERVER,
	          m_thread.m_analysis_flags & thread_analyzer_info::AF_IS_SERVER);
	EXPECT_EQ(0u, m_thread.m_external_transaction_counters.get_counter()->get_tot_count());
}
} // namespace
