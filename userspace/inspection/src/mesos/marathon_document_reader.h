#pragma once

#include "mesos/mesos_document_reader.h"

#include <memory>

class json_list_cursor;

/**
 * A Marathon groups or apps answer read into only what the state reads of
 * it, as many steps per call as the time given allows, so the whole answer
 * is never one tree and never one long call. A list of apps is parsed and
 * shrunk a run of apps at a time; child groups one at a time, each too large
 * for one step read by a reader of its own, as is what beside the list is
 * too large (a group with many apps and many child groups). An answer whose
 * lists cannot be cut is parsed whole in one call.
 */
class marathon_document_reader : public mesos_document_reader
{
public:
	/** Bytes of apps parsed at a time, and the most of anything else parsed at once. */
	static constexpr size_t c_run_bytes = 65536;

	explicit marathon_document_reader(std::string &&text);
	~marathon_document_reader() override;

	bool advance(uint64_t until_ns) override;

private:
	/**
	 * Cuts the text at its apps or its child groups; false while cuts are
	 * left to try, true once cut or found to be uncut.
	 */
	bool cut(uint64_t until_ns);
	/** Reads what is beside the list; false while that is not done. */
	bool read_head(uint64_t until_ns);
	/** Parses the whole text, as it came, in this call. */
	bool read_whole();
	/** Ends a failed read with the text as it came. */
	bool fail();

	size_t m_cuts_tried = 0;
	std::unique_ptr<json_list_cursor> m_cursor;
	// The member cut: "apps" or "groups".
	const char *m_list = nullptr;
	// Where the list's items go, once what is beside them is read.
	Json::Value *m_items = nullptr;
	// What beside the list, or one child group, is too large for one step.
	std::unique_ptr<marathon_document_reader> m_inner;
	// One run's text, its buffer reused.
	std::string m_run;
};
