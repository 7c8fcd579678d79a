#pragma once
// What a YAML document may cost before it is built. The parser's graph shares
// an aliased node, but every reader that copies values (a list setting, the
// console's printout) expands each alias again: a small file of aliases can
// stand for gigabytes, and a large file of small nodes costs far more than
// its text once built. The text is scanned as a stream of events first, and
// only a document within every limit is built.

#include <cstddef>
#include <string>

struct yaml_bounds
{
	static const size_t c_max_text_bytes = 16u << 20;
	/** Nodes of the document with every alias expanded, keys included. */
	static const size_t c_max_nodes = 250000;
	/** Scalar bytes all aliases together add to the document. */
	static const size_t c_max_alias_bytes = 4u << 20;

	size_t max_text_bytes = c_max_text_bytes;
	size_t max_nodes = c_max_nodes;
	size_t max_alias_bytes = c_max_alias_bytes;

	/**
	 * Empty when the first document of the text keeps to the limits (or does
	 * not parse: the builder reports that), else which limit it passed and
	 * at which key (dotted, from the root), as in "more than 250000 nodes
	 * once aliases are expanded, at key k8s_extensions".
	 */
	std::string check(const std::string &text) const;
};
