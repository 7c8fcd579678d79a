// The fields of the container an event's thread runs in: id, name, image
// details, engine type, privileged flag, mounts (all, or one chosen by index
// or path pattern) and the commands of its probes. A thread outside any
// container reads "host" for the id, name and type. Values come from the
// inspector's container table at every extraction.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <string>

class trovi_filter_check_container : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_CONTAINER_ID = 0,
		TYPE_CONTAINER_NAME = 1,
		TYPE_CONTAINER_IMAGE = 2,
		TYPE_CONTAINER_IMAGE_ID = 3,
		TYPE_CONTAINER_TYPE = 4,
		TYPE_CONTAINER_PRIVILEGED = 5,
		TYPE_CONTAINER_MOUNTS = 6,
		TYPE_CONTAINER_MOUNT = 7,
		TYPE_CONTAINER_MOUNT_SOURCE = 8,
		TYPE_CONTAINER_MOUNT_DEST = 9,
		TYPE_CONTAINER_MOUNT_MODE = 10,
		TYPE_CONTAINER_MOUNT_RDWR = 11,
		TYPE_CONTAINER_MOUNT_PROPAGATION = 12,
		TYPE_CONTAINER_IMAGE_REPOSITORY = 13,
		TYPE_CONTAINER_IMAGE_TAG = 14,
		TYPE_CONTAINER_IMAGE_DIGEST = 15,
		TYPE_CONTAINER_HEALTHCHECK = 16,
		TYPE_CONTAINER_LIVENESS_PROBE = 17,
		TYPE_CONTAINER_READINESS_PROBE = 18,
	};

	trovi_filter_check_container();
	~trovi_filter_check_container() override;

	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

	// Parses the bracketed argument after position start of name; the index
	// just past "]".
	int32_t extract_arg(const std::string &name, size_t start);
	const std::string &get_argstr() const { return m_argstr; }

private:
	uint8_t *text_result(uint32_t *len);

	// A mount index, or -1 with m_by_pattern when the argument is a pattern.
	int32_t m_argid = -1;
	bool m_by_pattern = false;
	std::string m_argstr;
	std::string m_tstr;
	uint32_t m_u32val = 0;
};
