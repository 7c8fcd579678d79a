#pragma once

#include "mesos/mesos_document_reader.h"

#include <memory>

class json_list_cursor;

/**
 * A document read as many steps per call as the time given allows, so that
 * a large one is never one long call: cut at one of its lists (the first of
 * the lists named that leaves a small head, else the first that cuts), what
 * beside the list parsed first and the items after it, a run of items or,
 * for a list of large items, one item a step. A head or an item too large
 * for one step is read by a reader of its own, cut at its own lists, the
 * item's text handed on without a copy where it is most of the text. A
 * document none of the lists cuts is parsed whole in one call. What of each
 * value is kept is the derived reader's choice.
 */
class cut_document_reader : public mesos_document_reader
{
public:
	/** Bytes of items parsed at a time, and the most of anything else parsed at once. */
	static constexpr size_t c_run_bytes = 65536;
	/**
	 * Objects and arrays nested deeper than this fail the document, the reason
	 * in its errors: each level of large items is a reader of its own.
	 */
	static constexpr size_t c_max_depth = 256;

	/** A list the document may be cut at. */
	struct list_cut
	{
		const char *name;
		// Items one at a time, each too large for one step read by a reader of its own;
		// else runs of c_run_bytes, an item however large parsed at once.
		bool one_at_a_time;
	};

	~cut_document_reader() override;

	bool advance(uint64_t until_ns) override;

protected:
	/**
	 * lists: count lists to cut at, in order of preference; outlive the reader.
	 * keep_text: a failed read gives the text back as it came, never shrunk as
	 * its items are read.
	 */
	cut_document_reader(std::string &&text, const list_cut *lists, size_t count,
	                    bool keep_text = false);

	/**
	 * The reader of a head too large for one step (list null: the same lists)
	 * or of an item of list too large for one step.
	 */
	virtual std::unique_ptr<cut_document_reader> make_reader(std::string &&text,
	                                                         const char *list) const = 0;
	/** What is kept of the document or its head (list null), or of an item of list. */
	virtual Json::Value kept(Json::Value &&value, const char *list) const = 0;
	/** Adds a run of items of list (an array, as parsed) to the document, as kept. */
	virtual void add_run(Json::Value &&items, const char *list);
	/** Whether a head, as kept, is read on; else the document is read whole. */
	virtual bool reads_on(const Json::Value &) const { return true; }

	const list_cut *const m_lists;
	const size_t m_list_count;

private:
	/**
	 * Cuts the text at one of its lists; false while cuts are left to try,
	 * true once cut or found to be uncut.
	 */
	bool cut(uint64_t until_ns);
	/** Reads what is beside the list; false while that is not done. */
	bool read_head(uint64_t until_ns);
	// Where the reader of a part too large for one step is after read_inner:
	// its failure has ended this read too (fail()), which advance reports as done.
	enum class inner_read
	{
		reading,
		failed,
		done
	};
	/** Runs that reader on; once done, its document is in into and the reader dropped. */
	inner_read read_inner(uint64_t until_ns, Json::Value &into);
	/** Parses the whole text, as it came, in this call. */
	bool read_whole();
	/** Whether the text nests past c_max_depth: then failed. */
	bool refused_deep();
	/** Ends a failed read with the text as it came. */
	bool fail();

	const bool m_keep_text;
	// A part of a document whose depth was looked at, or the document once it was.
	bool m_nested = false;
	size_t m_cuts_tried = 0;
	std::unique_ptr<json_list_cursor> m_cursor;
	// The list cut.
	const list_cut *m_list = nullptr;
	// Where the list's items go, once what is beside them is read.
	Json::Value *m_items = nullptr;
	// What beside the list, or one item, is too large for one step.
	std::unique_ptr<cut_document_reader> m_inner;
	// One run's text, its buffer reused.
	std::string m_run;
};
