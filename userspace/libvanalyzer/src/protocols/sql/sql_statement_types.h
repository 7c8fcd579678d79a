#pragma once

#include <cstddef>
#include <cstdint>

/**
 * The statement keywords the SQL parser recognises and the type each
 * stands for, numbered as the protocol's statement types. A constant
 * table, read by any thread.
 */

/** The type of the keyword text[0, length), ignoring ASCII case; 0 when it is none. */
uint32_t sql_statement_type_of(const char *text, size_t length);

/** The keyword of a type; null for 0 and unknown values. */
const char *sql_statement_keyword(uint32_t type);
