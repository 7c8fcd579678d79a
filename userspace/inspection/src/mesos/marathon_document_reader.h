#pragma once

#include "mesos/mesos_document_reader.h"

#include <memory>

class json_list_cursor;

/**
 * A Marathon groups or apps answer read into only what the state reads of
 * it. An apps list is cut into runs of apps, each parsed and shrunk on its
 * own, as many runs per call as the time given allows, so the whole answer
 * is never one tree and never one long call. Any other answer is parsed
 * whole in one call.
 */
class marathon_document_reader : public mesos_document_reader
{
public:
	/** Bytes of apps parsed at a time. */
	static constexpr size_t c_run_bytes = 65536;

	explicit marathon_document_reader(std::string &&text);
	~marathon_document_reader() override;

	bool advance(uint64_t until_ns) override;

private:
	/** Ends a failed read with the text as it came. */
	bool fail();

	bool m_cut = false;
	std::unique_ptr<json_list_cursor> m_cursor;
	// Where the runs' apps go, once the members beside them are read.
	Json::Value *m_apps = nullptr;
	// One run's text and tree, their buffers reused.
	std::string m_run;
};
