// The per-descriptor user state that descriptor records carry: the
// analyzer's transaction in progress on the descriptor. Copyable, because a
// descriptor table stores copies of the records it is given.
#pragma once

class trovi_partial_transaction
{
};
