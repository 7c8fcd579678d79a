// A list document (a Kubernetes list's "items", a Marathon answer's "apps")
// cut into its items before any value is built: runs of items are handed
// out wrapped in the document's other members, as documents of their own,
// so that a reader takes a few items at a time and the whole document never
// becomes a tree. The cut
// only finds where values start and end; the texts handed out are parsed by
// whoever takes them, so a document that is not valid JSON fails there.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class json_list_cursor
{
public:
	/** By default, members beside the list (kind, apiVersion, metadata) past this are not cut.
	 */
	static constexpr size_t c_max_head_bytes = 65536;
	/** Documents past this give back what was read once half of them was. */
	static constexpr size_t c_compact_bytes = 1048576;

	/**
	 * Takes text when it is an object whose one unescaped top-level member
	 * named list is a non-empty array and whose other members take at most
	 * max_head_bytes; null, with text left as it was, otherwise. keep_text: the
	 * document is held whole to the end, past c_compact_bytes too, so that
	 * release gives it back as it was taken.
	 */
	static std::unique_ptr<json_list_cursor> cut(std::string &text, const char *list,
	                                             size_t max_head_bytes = c_max_head_bytes,
	                                             bool keep_text = false);

	/** The document with an empty list. */
	std::string head() const;
	/**
	 * The document with only its next items, as many whole ones as fit in
	 * budget bytes and at least one, into document; false once every item was
	 * handed out.
	 */
	bool next(std::string &document, size_t budget = 0);
	/**
	 * The same items alone, as an array; for a reader of a large head, which
	 * each run would copy.
	 */
	bool next_items(std::string &items, size_t budget = 0);
	/**
	 * The next item alone, as a text of its own; false once every item was
	 * handed out. An item that is most of the document (without keep_text)
	 * takes the document's buffer, its bytes before the item blanked, and the
	 * cursor keeps a copy of the rest: however deep such items nest, each
	 * level costs what lies beside its item, never a copy of the item.
	 */
	bool next_item(std::string &item);
	/** Hands the items of the last next out again; not those of next_item. */
	void rewind();
	/**
	 * Whether text, read as JSON, nests objects and arrays at most max_depth
	 * deep; its strings are skipped, and it need not be valid.
	 */
	static bool depth_within(const std::string &text, size_t max_depth);
	/**
	 * Gives the document back: as it was taken, unless items handed out were
	 * dropped from it (past c_compact_bytes, without keep_text).
	 */
	std::string release() { return std::move(m_text); }
	/** Bytes of the document handed out so far. */
	size_t consumed() const { return m_consumed + m_next; }
	/** Bytes of the document as it was taken. */
	size_t size() const { return m_size; }

private:
	json_list_cursor(std::string &&text, size_t open, size_t close, bool keep_text);
	/** The next run's extent in m_text, moving past it; false once every item was handed out.
	 */
	bool take_run(size_t budget, size_t &start, size_t &end);

	std::string m_text;
	// The first byte inside the list and its closing bracket.
	size_t m_open;
	size_t m_close;
	// Where the next item (or the whitespace before it) starts, and where the
	// last run handed out started.
	size_t m_next;
	size_t m_last;
	// The document's size, and what was given back before m_text.
	size_t m_size;
	size_t m_consumed = 0;
	bool m_keep_text;
};
