#pragma once

#include "mesos/mesos_http.h"

/**
 * A Mesos connection to one Marathon resource (groups or apps). It reads
 * Marathon's info document when built and hands every document on with
 * that framework's id; it never looks for a Mesos leader.
 */
class marathon_http : public mesos_http
{
public:
	using ptr_t = std::shared_ptr<marathon_http>;

	/** Throws when the info document cannot be read. */
	marathon_http(mesos_http_owner &owner, const uri &url, bool discover_marathon_uris,
	              int timeout_ms, const std::string &token);
	~marathon_http() override = default;

	/** Reads the framework id, name and version from the info document. */
	bool refresh_data();
	/** The groups document below group_id, unparsed; empty after a failure. */
	std::string get_groups(const std::string &group_id);

protected:
	/** Reads only what the state reads of a groups or apps answer, in runs of apps. */
	std::unique_ptr<mesos_document_reader> make_reader(std::string &&text) const override;
};
