// What the generic filter and formatter machinery needs of any event: its
// time, source and type, and a slot for the id of the check that made the
// last filter match.
#pragma once

#include <cstdint>

class gen_event
{
public:
	gen_event() = default;
	virtual ~gen_event() = default;

	virtual uint64_t get_ts() const = 0;
	virtual uint16_t get_source() const = 0;
	virtual uint16_t get_type() const = 0;

	// An id of 0 means "no id": it never overwrites the one stored.
	void set_check_id(int32_t id)
	{
		if(id != 0)
		{
			m_check_id = id;
		}
	}
	int32_t get_check_id() const { return m_check_id; }

private:
	int32_t m_check_id = 0;
};
