/*
 * Loads YAML documents into the priority stack and converts single nodes into typed values. File
 * and in-memory text take the same route: yaml_bounds::check, then YAML::Load, then add_root if
 * the root is a mapping; a refused, malformed or non-mapping document leaves an error line
 * instead. The header's lookup templates walk each root with descend and hand the node they find
 * to a yaml_value::decode overload. A decode that returns false leaves its output untouched, so
 * the lookup can go on to the next document.
 */
#include "config/yaml_configuration.h"

#include "config/yaml_bounds.h"

#include "files/regular_file.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

yaml_configuration::yaml_configuration(const std::initializer_list<std::string> &paths)
{
	// List order becomes priority order. A file that is not loaded leaves no gap: with paths {a,
	// b} and a missing, b is root 0, so a depth returned by a lookup is a position among loaded
	// roots, not in this list.
	for(const std::string &path : paths)
	{
		load_file(path);
	}
}

yaml_configuration::yaml_configuration(const std::vector<std::string> &paths)
{
	for(const std::string &path : paths)
	{
		load_file(path);
	}
}

// The string is the document itself, not a path.
yaml_configuration::yaml_configuration(const std::string &yaml_text)
{
	// Must come before YAML::Load, which would already have built the oversized graph.
	const std::string refused = yaml_bounds().check(yaml_text);
	if(!refused.empty())
	{
		m_errors.emplace_back("Config file error: " + refused);
		return;
	}
	try
	{
		YAML::Node root = YAML::Load(yaml_text);
		if(root.IsMap())
		{
			add_root(root, "configuration");
		}
		else
		{
			m_errors.emplace_back("Cannot read config file, reason: not valid format");
		}
	}
	catch(const YAML::ParserException &ex)
	{
		m_errors.emplace_back(std::string("Cannot read config file, reason: ") + ex.what());
	}
}

void yaml_configuration::load_file(const std::string &path)
{
	try
	{
		const Poco::File file(path);
		if(!file.exists())
		{
			m_infos.emplace_back("Config file: " + path + " does not exist");
			return;
		}
		// Turns away a big file before any of it is read. Only a regular file has a meaningful
		// size here; other kinds are left to regular_file::read, which gets the same limit.
		if(file.isFile() && file.getSize() > yaml_bounds::c_max_text_bytes)
		{
			m_errors.emplace_back("Config file error: " + path + ": larger than " +
			                      std::to_string(yaml_bounds::c_max_text_bytes) +
			                      " bytes");
			return;
		}
		// Read here, not by the YAML library: a FIFO would block it for ever
		// and a directory would fail without naming the file.
		std::string text;
		std::string reason;
		switch(regular_file::read(path, text, reason, yaml_bounds::c_max_text_bytes))
		{
		// The file can vanish between the exists() test and the read, so this is reported just
		// like a file that was never there.
		case regular_file::read_status::missing:
			m_infos.emplace_back("Config file: " + path + " does not exist");
			return;
		case regular_file::read_status::failed:
			m_errors.emplace_back("YAML::BadFile:Cannot read config file: " + path +
			                      " reason: " + reason);
			return;
		case regular_file::read_status::ok:
			break;
		}
		const std::string refused = yaml_bounds().check(text);
		if(!refused.empty())
		{
			m_errors.emplace_back("Config file error: " + path + ": " + refused);
			return;
		}
		YAML::Node root = YAML::Load(text);
		// An empty file loads as a null node, so it ends in the error branch too.
		if(root.IsMap())
		{
			add_root(root, path);
		}
		else
		{
			m_errors.emplace_back("Cannot read config file: " + path +
			                      " reason: not valid format");
		}
	}
	catch(const YAML::ParserException &ex)
	{
		m_errors.emplace_back("YAML::ParserException:Cannot read config file: " + path +
		                      " reason: " + ex.what());
	}
	catch(const Poco::AssertionViolationException &ex)
	{
		m_errors.emplace_back(
		    "Poco::AssertionViolationException:Cannot read config file: " + path +
		    " reason: " + ex.what());
	}
}

void yaml_configuration::add_root(const YAML::Node &root, const std::string &source)
{
	// Both vectors grow together, because unknown_keys names the file of m_roots[i] by
	// m_sources[i].
	m_roots.push_back(root);
	m_sources.push_back(source);
}

YAML::Node yaml_configuration::descend(const YAML::Node &root,
                                       std::initializer_list<const std::string *> names)
{
	YAML::Node node = root;
	for(const std::string *name : names)
	{
		// A scalar or list partway down counts as an absent path: looking up a.b in "a: 5" gives
		// an undefined node, and the lookup moves on without an error line.
		if(!node.IsMap())
		{
			return YAML::Node(YAML::NodeType::Undefined);
		}
		// The const reference selects the read-only operator[]; the non-const one may add the
		// missing key to the shared document.
		const YAML::Node &parent = node;
		YAML::Node child = parent[*name];
		if(!child.IsDefined())
		{
			return YAML::Node(YAML::NodeType::Undefined);
		}
		// reset only points this handle at the child. Assigning with = would write the child into
		// the node it now refers to and change the loaded document.
		node.reset(child);
	}
	return node;
}

std::string yaml_configuration::dotted(std::initializer_list<const std::string *> names)
{
	std::string text;
	for(const std::string *name : names)
	{
		if(!text.empty())
		{
			text += ".";
		}
		text += *name;
	}
	return text;
}

namespace
{
// The integer form the YAML library reads: base from the prefix (0x hex,
// 0 octal), an optional sign, no leading blank, only trailing blanks.
template <typename T> bool integer_from_scalar(const YAML::Node &node, T &out)
{
	if(!node.IsScalar())
	{
		return false;
	}
	const std::string &text = node.Scalar();
	if(std::is_unsigned<T>::value && !text.empty() && text[0] == '-')
	{
		// A negative count for an unsigned setting is a mistake in the file,
		// not a request for a huge wrapped number; only -0 means zero.
		long long value = 0;
		// The nested call uses a signed type, so it cannot come back to this branch. "-5" yields
		// -5 and is refused, "-0" yields 0.
		if(!integer_from_scalar(node, value) || value != 0)
		{
			return false;
		}
		out = 0;
		return true;
	}
	std::stringstream stream(text);
	// The program's global locale must not add digit grouping to file values.
	stream.imbue(std::locale::classic());
	// With no base flag set the stream picks the base from the prefix: "0x10" gives 16, "010"
	// gives 8, "10" gives 10.
	stream.unsetf(std::ios::dec);
	T value{};
	// An out-of-range number fails the extraction, and the end-of-text test refuses leftovers such
	// as "12ab". noskipws makes a leading blank fail.
	if((stream >> std::noskipws >> value) && (stream >> std::ws).eof())
	{
		out = value;
		return true;
	}
	return false;
}

template <typename D> bool duration_from_scalar(const YAML::Node &node, D &out)
{
	unsigned long count = 0;
	// Reading as unsigned refuses negative durations; the maximum check keeps the cast to the
	// signed count from turning a huge value negative.
	if(!integer_from_scalar(node, count) ||
	   count > static_cast<unsigned long>(std::numeric_limits<typename D::rep>::max()))
	{
		return false;
	}
	out = D(static_cast<typename D::rep>(count));
	return true;
}

// All or nothing: one bad name or value refuses the whole mapping and leaves out as it was. If a
// name repeats, the later entry wins.
template <typename V> bool map_from_node(const YAML::Node &node, std::map<std::string, V> &out)
{
	if(!node.IsMap())
	{
		return false;
	}
	std::map<std::string, V> result;
	for(const auto &entry : node)
	{
		std::string name;
		V value{};
		if(!yaml_value::decode(entry.first, name) ||
		   !yaml_value::decode(entry.second, value))
		{
			return false;
		}
		result[name] = value;
	}
	out = std::move(result);
	return true;
}
} // namespace

namespace yaml_value
{
bool decode(const YAML::Node &node, std::string &out)
{
	if(!node.IsScalar())
	{
		return false;
	}
	out = node.Scalar();
	return true;
}

bool decode(const YAML::Node &node, bool &out)
{
	return node.IsScalar() && YAML::convert<bool>::decode(node, out);
}

bool decode(const YAML::Node &node, int &out)
{
	return integer_from_scalar(node, out);
}

bool decode(const YAML::Node &node, long &out)
{
	return integer_from_scalar(node, out);
}

bool decode(const YAML::Node &node, unsigned short &out)
{
	return integer_from_scalar(node, out);
}

bool decode(const YAML::Node &node, unsigned int &out)
{
	return integer_from_scalar(node, out);
}

bool decode(const YAML::Node &node, unsigned long &out)
{
	return integer_from_scalar(node, out);
}

bool decode(const YAML::Node &node, double &out)
{
	if(!node.IsScalar())
	{
		return false;
	}
	const std::string &text = node.Scalar();
	std::stringstream stream(text);
	stream.imbue(std::locale::classic());
	double value = 0;
	if((stream >> std::noskipws >> value) && (stream >> std::ws).eof())
	{
		out = value;
		return true;
	}
	// Stream extraction does not read YAML's spellings of infinity and not-a-number, so they are
	// matched as exact text, without trailing blanks.
	if(text == ".inf" || text == ".Inf" || text == ".INF" || text == "+.inf" ||
	   text == "+.Inf" || text == "+.INF")
	{
		out = std::numeric_limits<double>::infinity();
		return true;
	}
	if(text == "-.inf" || text == "-.Inf" || text == "-.INF")
	{
		out = -std::numeric_limits<double>::infinity();
		return true;
	}
	if(text == ".nan" || text == ".NaN" || text == ".NAN")
	{
		out = std::numeric_limits<double>::quiet_NaN();
		return true;
	}
	return false;
}

bool decode(const YAML::Node &node, std::vector<std::string> &out)
{
	if(!node.IsSequence())
	{
		return false;
	}
	std::vector<std::string> result;
	for(const YAML::Node &item : node)
	{
		std::string text;
		// A null or nested item refuses the whole list, not just that item.
		if(!decode(item, text))
		{
			return false;
		}
		result.push_back(std::move(text));
	}
	out = std::move(result);
	return true;
}

bool decode(const YAML::Node &node, std::map<std::string, unsigned long> &out)
{
	return map_from_node(node, out);
}

bool decode(const YAML::Node &node, std::map<std::string, int> &out)
{
	return map_from_node(node, out);
}

bool decode(const YAML::Node &node, std::chrono::seconds &out)
{
	return duration_from_scalar(node, out);
}

bool decode(const YAML::Node &node, std::chrono::microseconds &out)
{
	return duration_from_scalar(node, out);
}

bool decode(const YAML::Node &node, std::chrono::nanoseconds &out)
{
	return duration_from_scalar(node, out);
}

bool decode(const YAML::Node &node, k8s_export_format &out)
{
	if(!node.IsScalar())
	{
		return false;
	}
	std::string text = node.Scalar();
	// Case is ignored, so "Generic" matches "generic". The unsigned char parameter matters because
	// tolower is undefined for negative char values.
	std::transform(text.begin(), text.end(), text.begin(),
	               [](unsigned char c) { return std::tolower(c); });
	if(text == "dedicated")
	{
		out = k8s_export_format::dedicated;
		return true;
	}
	if(text == "generic")
	{
		out = k8s_export_format::generic;
		return true;
	}
	return false;
}
} // namespace yaml_value
