#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

/**
 * A response's text read into its document, possibly over several calls so
 * that a large one never holds its caller for long. This one parses the
 * whole text in its first call; a connection whose documents can be cut
 * reads them with a reader of its own.
 */
class mesos_document_reader
{
public:
	explicit mesos_document_reader(std::string &&text) : m_text(std::move(text)) {}
	virtual ~mesos_document_reader() = default;
	mesos_document_reader(const mesos_document_reader &) = delete;
	mesos_document_reader &operator=(const mesos_document_reader &) = delete;

	/**
	 * Reads on, at least one step and then until the monotonic clock passes
	 * until_ns; true once the document is read or has failed.
	 */
	virtual bool advance(uint64_t until_ns);
	/** Reads to the end, however long that takes. */
	void finish();

	/** Once done: whether the text was a document. */
	bool parsed() const { return m_parsed; }
	/** The document read, once parsed. */
	Json::Value &document() { return m_document; }
	/** The reader's message, once failed. */
	const std::string &errors() const { return m_errors; }
	/** The text as it came, for the report of a failure. */
	std::string &text() { return m_text; }

protected:
	std::string m_text;
	Json::Value m_document;
	std::string m_errors;
	bool m_parsed = false;
};
