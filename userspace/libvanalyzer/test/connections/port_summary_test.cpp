#include "connections/trovi_connection_aggregator.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

namespace
{
void busy(trovi_connection_aggregator &port, uint32_t operations, uint32_t bytes)
{
	port.m_metrics.m_server.add_in(operations, bytes);
	port.m_count = 1;
}
} // namespace

TEST(port_summary, keeps_the_busiest_ports_largest_first)
{
	std::unordered_map<uint16_t, trovi_connection_aggregator> by_port;
	for(uint16_t port = 1; port <= 12; ++port)
	{
		busy(by_port[port], 1, port * 100u);
	}
	tavrixproto::host host;
	trovi_connection_aggregator::filter_and_emit(by_port, &host, 10, 1);
	ASSERT_EQ(10, host.network_by_serverports_size());
	for(int i = 0; i < 10; ++i)
	{
		EXPECT_EQ(12 - i, host.network_by_serverports(i).port());
	}
}

TEST(port_summary, small_tables_keep_their_order_and_idle_ports_are_dropped)
{
	std::unordered_map<uint16_t, trovi_connection_aggregator> by_port;
	busy(by_port[80], 2, 10);
	busy(by_port[443], 1, 500);
	busy(by_port[8080], 0, 0);
	by_port[9090].m_metrics.m_server.m_bytes_in = 1000; // bytes without an operation
	std::vector<uint16_t> expected;
	for(const auto &port : by_port)
	{
		if(port.first == 80 || port.first == 443)
		{
			expected.push_back(port.first);
		}
	}
	tavrixproto::container container;
	trovi_connection_aggregator::filter_and_emit(by_port, &container, 5, 2);
	ASSERT_EQ(2, container.network_by_serverports_size());
	for(size_t i = 0; i < expected.size(); ++i)
	{
		EXPECT_EQ(expected[i], container.network_by_serverports(i).port());
	}
	EXPECT_EQ(4u, container.network_by_serverports(expected[0] == 80 ? 0 : 1)
	                  .counters()
	                  .server()
	                  .count_in())
	    << "operations times the sampling ratio";
}
