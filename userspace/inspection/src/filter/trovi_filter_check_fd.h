// The fields of the file descriptor an event works on: number, kind, name
// and path parts, socket addresses, ports and protocols, roles, device
// numbers and the DNS names of the addresses. Events whose descriptor has no
// record (a failed open or connect) get their names rebuilt from their own
// parameters. Address, port and network fields also match either end of a
// connection in filters.
#pragma once

#include "fd/trovi_fdinfo_fwd.h"
#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <string>
#include <vector>

class trovi_threadinfo;

class trovi_filter_check_fd final : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_FDNUM = 0,
		TYPE_FDTYPE = 1,
		TYPE_FDTYPECHAR = 2,
		TYPE_FDNAME = 3,
		TYPE_DIRECTORY = 4,
		TYPE_FILENAME = 5,
		TYPE_IP = 6,
		TYPE_CLIENTIP = 7,
		TYPE_SERVERIP = 8,
		TYPE_LIP = 9,
		TYPE_RIP = 10,
		TYPE_PORT = 11,
		TYPE_CLIENTPORT = 12,
		TYPE_SERVERPORT = 13,
		TYPE_LPORT = 14,
		TYPE_RPORT = 15,
		TYPE_L4PROTO = 16,
		TYPE_SOCKFAMILY = 17,
		TYPE_IS_SERVER = 18,
		TYPE_UID = 19,
		TYPE_CONTAINERNAME = 20,
		TYPE_CONTAINERDIRECTORY = 21,
		TYPE_PROTO = 22,
		TYPE_CLIENTPROTO = 23,
		TYPE_SERVERPROTO = 24,
		TYPE_LPROTO = 25,
		TYPE_RPROTO = 26,
		TYPE_NET = 27,
		TYPE_CNET = 28,
		TYPE_SNET = 29,
		TYPE_LNET = 30,
		TYPE_RNET = 31,
		TYPE_IS_CONNECTED = 32,
		TYPE_NAME_CHANGED = 33,
		TYPE_CLIENTIP_NAME = 34,
		TYPE_SERVERIP_NAME = 35,
		TYPE_LIP_NAME = 36,
		TYPE_RIP_NAME = 37,
		TYPE_DEV = 38,
		TYPE_DEV_MAJOR = 39,
		TYPE_DEV_MINOR = 40,
	};

	trovi_filter_check_fd();
	~trovi_filter_check_fd() override;

	trovi_filter_check *allocate_new() override;
	void add_filter_value(const char *str, uint32_t len, uint32_t i) override;
	size_t parse_filter_value(const char *str, uint32_t len, uint8_t *storage,
	                          uint32_t storage_len) override;
	bool compare(gen_event *evt) override;
	bool compare(trovi_evt *evt) override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

	// Finds the event's thread and descriptor record; false when the event
	// works on no descriptor or has no thread (the record may still be null).
	inline bool extract_fd(trovi_evt *evt);
	uint8_t *extract_from_null_fd(trovi_evt *evt, uint32_t *len, bool sanitize_strings);
	uint8_t *extract_fdname_from_creator(trovi_evt *evt, uint32_t *len, bool sanitize_strings);

	bool compare_ip(trovi_evt *evt);
	bool compare_port(trovi_evt *evt);
	bool compare_net(trovi_evt *evt);
	bool compare_domain(trovi_evt *evt);

private:
	// fd.sport and fd.name read straight from the record (the event's
	// parameters without one); out of line, so that compare() stays a
	// dispatch.
	[[gnu::noinline]] bool compare_server_port(trovi_evt *evt);
	[[gnu::noinline]] bool compare_name(trovi_evt *evt);
	// compare_net once the record is found, but for "=" on an IPv4
	// connection; out of line, so that compare_net saves fewer registers.
	[[gnu::noinline]] bool compare_net_of_record();
	// The field's value from extract(), compared by type and operator.
	bool compare_extracted(trovi_evt *evt);

	// One socket address: 4 or 16 bytes in network order.
	struct address
	{
		const uint8_t *m_bytes;
		uint32_t m_len;
	};

	inline bool is_socket() const;
	inline bool is_server_socket() const;
	bool is_client_local() const;
	// The address and port of one end of the current socket.
	inline address client_address() const;
	inline address server_address() const;
	// The server end's port of the current socket; null for other
	// descriptors and for a connection without a role.
	inline const uint16_t *server_port() const;
	// Whether addr passes op against the filter values of its own family
	// (addresses with nets false, networks with nets true).
	inline bool address_passes(cmpop op, const address &addr, bool nets);
	inline bool address_matches_value(const address &addr, uint32_t value, bool nets) const;
	// The raw length of a filter value (0 for a position without one).
	uint32_t stored_len(uint32_t value) const
	{
		return value < m_value_lens.size() ? m_value_lens[value] : 0;
	}
	// A filter value as an IPv4 network; false when it is none.
	inline bool ipv4_net_value(uint32_t value, ipv4net *net) const;
	// Whether the 16-byte addr lies in the raw IPV6NET value net.
	static bool in_ipv6_net(const address &addr, const uint8_t *net);
	bool port_passes(cmpop op, uint16_t port, uint16_t value);

	uint8_t *text_result(uint32_t *len);
	uint8_t *u32_result(uint32_t value, uint32_t *len);
	uint8_t *address_result(const address &addr, uint32_t *len);
	uint8_t *port_result(const uint16_t *port, uint32_t *len);
	uint8_t *name_of_address(trovi_evt *evt, const address &addr, uint32_t *len);
	bool domain_for_field(address *addr) const;

	trovi_threadinfo *m_tinfo = nullptr;
	trovi_fdinfo_t *m_fdinfo = nullptr;
	std::string m_tstr;
	char m_tcstr[2] = {0, 0};
	uint32_t m_tbool = 0;
	int64_t m_tnum = 0;
	// The raw length of each filter value, which tells its address family.
	std::vector<uint32_t> m_value_lens;
	uint32_t m_adding = 0;
};
