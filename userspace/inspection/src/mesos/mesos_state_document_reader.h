#pragma once

#include "mesos/cut_document_reader.h"

/**
 * The master's state document read whole, as one parse of it gives it, in
 * steps: frameworks one at a time (a large one cut at its tasks), slaves a
 * run at a time. A document the steps cannot read is parsed whole once, so
 * that its failure, or its document, is that of the whole parse.
 */
class mesos_state_document_reader : public cut_document_reader
{
public:
	explicit mesos_state_document_reader(std::string &&text);

	bool advance(uint64_t until_ns) override;

protected:
	std::unique_ptr<cut_document_reader> make_reader(std::string &&text,
	                                                 const char *list) const override;
	Json::Value kept(Json::Value &&value, const char *) const override
	{
		return std::move(value);
	}

private:
	// The lists of a state document or of one framework.
	mesos_state_document_reader(std::string &&text, const list_cut *lists, size_t count);

	// Whether this reads a part, a head or a framework, for a reader above it.
	bool m_part = false;
};
