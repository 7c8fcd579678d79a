// The IPv4 connection table as the analyzer's records and its descriptor
// listener see it: the record of a tuple, and the release of a socket's
// reference. The analyzer core implements it over the table it owns; the
// holders change the table only through these calls, on the capture thread.
#pragma once

#include <cstdint>

class trovi_connection;
struct morv_ipv4_tuple;

class connection_lookup
{
public:
	virtual ~connection_lookup() = default;
	/**
	 * The connection record of the tuple in either direction, or null; a
	 * record found reversed rewrites tuple to the table's orientation.
	 * Stamps the record with ts.
	 */
	virtual trovi_connection *get_connection(morv_ipv4_tuple &tuple, uint64_t ts) = 0;
	/** Drops one socket's reference; the last one marks the record closed. */
	virtual void remove_ipv4_connection(const morv_ipv4_tuple &tuple) = 0;
	/** remove_ipv4_connection of a record already found. */
	virtual void release_ipv4_connection(trovi_connection &connection) = 0;
};
