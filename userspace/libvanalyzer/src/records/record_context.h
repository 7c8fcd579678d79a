// What the analyzer's thread records and the socket transactions ask of the
// analyzer while they run: its settings (read only), the connection record of
// a tuple, and the table that counts a completed exchange. The analyzer core
// implements it; a record holds this, not the analyzer, and changes analyzer
// state only through the connection lookup and the transaction table.
#pragma once

#include "connections/connection_lookup.h"

class trovi_configuration;
class trovi_transaction_table;

class record_context : public connection_lookup
{
public:
	virtual const trovi_configuration *get_configuration_read_only() const = 0;
	/** The table of completed exchanges; null until the capture has started. */
	virtual trovi_transaction_table *get_transaction_table() = 0;
};
