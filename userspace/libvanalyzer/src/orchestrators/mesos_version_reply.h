// What a Mesos master's "/version" answer says: the probe of a local address
// and the client creation read the same body, so both go through here.
#pragma once

#include <cstddef>
#include <string>

struct mesos_version_reply
{
	/** The largest "/version" body read, counted after decoding. */
	static constexpr size_t MAX_BODY_SIZE = 65536;

	/** The body is one JSON document. */
	bool is_json = false;
	/** Its "version" member when that is a string; empty otherwise. */
	std::string version;

	/** Whether the body came from a Mesos master: a non-empty version string. */
	bool is_mesos() const { return !version.empty(); }

	/** Reads a reply body; any text is accepted, nothing is thrown. */
	static mesos_version_reply read(const std::string &body);
};
