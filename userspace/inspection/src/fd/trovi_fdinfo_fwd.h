// Names of the descriptor record for headers that only hold pointers to it.
#pragma once

template <typename user_state> class trovi_fdinfo;
class trovi_partial_transaction;
using trovi_fdinfo_t = trovi_fdinfo<trovi_partial_transaction>;
