// A socket record, an event bound to it and every protocol feature on.
#pragma once

#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "fd/trovi_fdinfo.h"
#include "protocols/protocol_http.h"
#include "protocols/protocol_manager.h"
#include "protocols/protocol_mongodb.h"
#include "protocols/protocol_mysql.h"
#include "protocols/protocol_postgres.h"
#include "settings/port_list_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using tr_t = trovi_partial_transaction;

// The switches sit in singletons shared by the whole test process, so a change made here outlasts
// the test that made it.
inline void set_protocol_features(bool enabled)
{
	protocol_manager::instance().set_enabled(enabled);
	protocol_http::instance().set_enabled(enabled);
	protocol_mysql::instance().set_enabled(enabled);
	protocol_postgres::instance().set_enabled(enabled);
	protocol_mongodb::instance().set_enabled(enabled);
}

inline bool is_known(uint16_t port)
{
	return protocol_manager::c_known_ports.get_value().test(port);
}

class detection_fixture : public ::testing::Test
{
protected:
	// m_evt borrows the addresses of m_header and m_fd, which works because all three are members
	// of one fixture. A test starts as a client of port 80 unless it calls socket again.
	detection_fixture() : m_evt(nullptr)
	{
		set_protocol_features(true);
		m_header.ts = 5000;
		m_header.tid = UINT64_MAX;
		m_evt.m_pevt = &m_header;
		m_evt.m_cpuid = 1;
		m_evt.m_fdinfo = &m_fd;
		socket(80, trovi_fdinfo_t::FLAGS_ROLE_CLIENT);
	}
	// Turns back on what a test switched off, for the tests that run after it.
	~detection_fixture() override { set_protocol_features(true); }

	// Assigns the flags instead of adding to them, so roles from an earlier call are dropped.
	void socket(uint16_t server_port, uint32_t roles, int32_t type = MORV_FD_IPV4)
	{
		m_fd.m_type = type;
		m_fd.m_sockinfo.m_ipv4info = {0x0100007f, 0x0100007f, 40000, server_port, 6};
		m_fd.m_flags = roles;
	}

	// Works on m_tr, not on the transaction held by m_fd; a second call in a test meets whatever
	// the first left there.
	tr_t::type detect(const std::string &data, tr_t::direction dir)
	{
		return protocol_manager::detect_proto(
		    &m_evt, &m_tr, dir, reinterpret_cast<const uint8_t *>(data.data()),
		    static_cast<uint32_t>(data.size()));
	}

	zek_evt_hdr m_header{};
	trovi_evt m_evt;
	trovi_fdinfo_t m_fd;
	tr_t m_tr;
};
