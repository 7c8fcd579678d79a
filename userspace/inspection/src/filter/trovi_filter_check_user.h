// The fields of the user an event's thread runs as: ids, name, home
// directory, shell and the login (audit) user, read from the thread's copies
// of the user records. A container event names the container's configured
// user instead.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>

class trovi_threadinfo;

class trovi_filter_check_user final : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_UID = 0,
		TYPE_NAME = 1,
		TYPE_HOMEDIR = 2,
		TYPE_SHELL = 3,
		TYPE_LOGINUID = 4,
		TYPE_LOGINNAME = 5,
	};

	trovi_filter_check_user();
	~trovi_filter_check_user() override;

	trovi_filter_check *allocate_new() override;
	bool compare(gen_event *evt) override;
	bool compare(trovi_evt *evt) override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;
	// What extract gives, inline for compare; texts unmeasured (length 0)
	// unless measured.
	inline uint8_t *extract_value(trovi_evt *evt, uint32_t *len, bool measured = true);

private:
	// user.name of a container event: the container's configured user. Out
	// of line, so that compare saves no registers for it.
	[[gnu::noinline]] uint8_t *container_user(trovi_threadinfo *tinfo, uint32_t *len,
	                                          bool measured);

	uint32_t m_u32val = 0;
	int32_t m_s32val = 0;
};
