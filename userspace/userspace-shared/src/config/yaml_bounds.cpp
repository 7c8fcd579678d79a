#include "config/yaml_bounds.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <sstream>
#include <unordered_map>
#include <vector>

namespace
{
// Shown key names are cut: the text names where, it does not copy the file.
const size_t c_shown_key_bytes = 256;

struct cost
{
	size_t nodes = 0;
	size_t bytes = 0;
};

struct refused
{
	std::string why;
};

/** Sums each node's cost into its enclosing collections, aliases at their anchor's cost. */
class cost_counter : public YAML::EventHandler
{
public:
	explicit cost_counter(const yaml_bounds &bounds) : m_bounds(bounds) {}

	void OnDocumentStart(const YAML::Mark &) override {}
	void OnDocumentEnd() override {}

	void OnNull(const YAML::Mark &, YAML::anchor_t anchor) override
	{
		leaf(cost{1, 0}, anchor, std::string());
	}

	void OnAlias(const YAML::Mark &, YAML::anchor_t anchor) override
	{
		const auto found = m_anchors.find(anchor);
		const cost added = found == m_anchors.end() ? cost{1, 0} : found->second;
		m_alias_bytes += added.bytes;
		if(m_alias_bytes > m_bounds.max_alias_bytes)
		{
			refuse("aliases add more than " + std::to_string(m_bounds.max_alias_bytes) +
			       " bytes");
		}
		leaf(added, 0, std::string());
	}

	void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t anchor,
	              const std::string &value) override
	{
		leaf(cost{1, value.size()}, anchor, value);
	}

	void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor,
	                     YAML::EmitterStyle::value) override
	{
		open(anchor, false);
	}

	void OnSequenceEnd() override { close(); }

	void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t anchor,
	                YAML::EmitterStyle::value) override
	{
		open(anchor, true);
	}

	void OnMapEnd() override { close(); }

private:
	struct frame
	{
		YAML::anchor_t anchor;
		bool map;
		// In a map: whether the next node is a key, and the last key seen.
		bool at_key;
		std::string key;
		cost total;
	};

	void open(YAML::anchor_t anchor, bool map)
	{
		count(cost{1, 0});
		// The collection's own node is in its total; its parent gets it on close.
		m_open.push_back(frame{anchor, map, true, std::string(), cost{1, 0}});
	}

	void close()
	{
		frame done = std::move(m_open.back());
		m_open.pop_back();
		if(done.anchor != 0)
		{
			m_anchors[done.anchor] = done.total;
		}
		if(!m_open.empty())
		{
			add_to_parent(done.total, std::string(), true);
		}
	}

	void leaf(const cost &c, YAML::anchor_t anchor, const std::string &text)
	{
		count(c);
		if(anchor != 0)
		{
			m_anchors[anchor] = c;
		}
		if(!m_open.empty())
		{
			add_to_parent(c, text, false);
		}
	}

	void add_to_parent(const cost &c, const std::string &text, bool collection)
	{
		frame &parent = m_open.back();
		parent.total.nodes += c.nodes;
		parent.total.bytes += c.bytes;
		if(!parent.map)
		{
			return;
		}
		if(parent.at_key)
		{
			parent.key = collection ? "?" : text.substr(0, c_shown_key_bytes);
		}
		parent.at_key = !parent.at_key;
	}

	/** Every node counts once per expansion, as a reader copying the document sees it. */
	void count(const cost &c)
	{
		m_nodes += c.nodes;
		if(m_nodes > m_bounds.max_nodes)
		{
			refuse("more than " + std::to_string(m_bounds.max_nodes) +
			       " nodes once aliases are expanded");
		}
	}

	[[noreturn]] void refuse(const std::string &what) const
	{
		std::string path;
		for(const frame &f : m_open)
		{
			if(f.map && !f.at_key)
			{
				path += (path.empty() ? "" : ".") + f.key;
			}
		}
		throw refused{what +
		              (path.empty() ? std::string(" at the root") : " at key " + path)};
	}

	const yaml_bounds &m_bounds;
	std::vector<frame> m_open;
	std::unordered_map<YAML::anchor_t, cost> m_anchors;
	size_t m_nodes = 0;
	size_t m_alias_bytes = 0;
};
} // namespace

std::string yaml_bounds::check(const std::string &text) const
{
	if(text.size() > max_text_bytes)
	{
		return "larger than " + std::to_string(max_text_bytes) + " bytes";
	}
	std::istringstream stream(text);
	cost_counter counter(*this);
	try
	{
		YAML::Parser parser(stream);
		parser.HandleNextDocument(counter);
	}
	catch(const refused &r)
	{
		return r.why;
	}
	catch(const YAML::Exception &)
	{
		// Not valid YAML: the builder fails on it and says why.
	}
	return std::string();
}
