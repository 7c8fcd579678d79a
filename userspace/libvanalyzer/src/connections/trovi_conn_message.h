#pragma once

#include "fds/morv_fdinfo.h"

#include <cstdint>

class trovi_connection;

/**
 * What the connection table tells its message handlers: a change of one
 * connection. The record is valid only during the call.
 */
struct trovi_conn_message
{
	/** 0 a local client side appeared, 1 a local server side, 2 other change, 3 closed, 4
	 * failed, 5 as the analyzer reports it. */
	int32_t state;
	morv_ipv4_tuple tuple;
	const trovi_connection *conn;
	bool new_connection; // the addition created the record
};
