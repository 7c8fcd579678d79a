#pragma once

#include "mesos/cut_document_reader.h"

/**
 * A Marathon groups or apps answer read into only what the state reads of
 * it, so the whole answer is never one tree: a list of apps parsed and
 * shrunk a run of apps at a time, each run kept as text (marathon_app_runs),
 * child groups one at a time. A group the state does not look into is kept
 * whole, its lists too.
 */
class marathon_document_reader : public cut_document_reader
{
public:
	explicit marathon_document_reader(std::string &&text);

protected:
	std::unique_ptr<cut_document_reader> make_reader(std::string &&text,
	                                                 const char *list) const override;
	Json::Value kept(Json::Value &&value, const char *list) const override;
	void add_run(Json::Value &&items, const char *list) override;
	bool reads_on(const Json::Value &head) const override;
};
