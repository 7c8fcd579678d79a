#pragma once

#include "config/k8s_export_format.h"
#include "utils/ci_compare.h"

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <exception>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

/**
 * Conversion of one YAML node into a value of the lookups' types; false when
 * the node does not convert. Types without an overload here go through their
 * own YAML::convert specialisation.
 */
namespace yaml_value
{
bool decode(const YAML::Node &node, std::string &out);
bool decode(const YAML::Node &node, bool &out);
bool decode(const YAML::Node &node, int &out);
bool decode(const YAML::Node &node, long &out);
bool decode(const YAML::Node &node, unsigned short &out);
bool decode(const YAML::Node &node, unsigned int &out);
bool decode(const YAML::Node &node, unsigned long &out);
bool decode(const YAML::Node &node, double &out);
bool decode(const YAML::Node &node, std::vector<std::string> &out);
bool decode(const YAML::Node &node, std::map<std::string, unsigned long> &out);
bool decode(const YAML::Node &node, std::map<std::string, int> &out);
bool decode(const YAML::Node &node, std::chrono::seconds &out);
bool decode(const YAML::Node &node, std::chrono::microseconds &out);
bool decode(const YAML::Node &node, std::chrono::nanoseconds &out);
bool decode(const YAML::Node &node, k8s_export_format &out);

template <typename T> bool decode(const YAML::Node &node, T &out)
{
	return YAML::convert<T>::decode(node, out);
}

/** An element of a list: the value's decode, raising YAML::BadConversion on failure. */
template <typename T> T element(const YAML::Node &node)
{
	T value{};
	if(!decode(node, value))
	{
		throw YAML::TypedBadConversion<T>(node.Mark());
	}
	return value;
}

/** Appends to a vector, inserts at the end of a set. */
template <typename T> void add(std::vector<T> &out, T &&value)
{
	out.push_back(std::move(value));
}
template <typename T, typename C> void add(std::set<T, C> &out, T &&value)
{
	out.insert(out.end(), std::move(value));
}
} // namespace yaml_value

/**
 * The agent's configuration as a stack of YAML documents in priority order
 * (position 0 wins). A lookup takes a value from the first document that
 * defines the key with a usable value; bad files and bad values never throw
 * but become lines of the error, warning and info lists, which grow even
 * through a const object. Every lookup also records its key, so the keys the
 * program reads are the keys it knows (unknown_keys). Not locked: one thread
 * at a time.
 */
class yaml_configuration
{
public:
	/** Loads the listed files, the first with the highest priority. */
	explicit yaml_configuration(const std::initializer_list<std::string> &paths);
	/** Loads the files of a list built at run time, the first with the highest priority. */
	explicit yaml_configuration(const std::vector<std::string> &paths);
	/** Loads one document held in memory. */
	explicit yaml_configuration(const std::string &yaml_text);

	const std::vector<YAML::Node> &get_roots() const { return m_roots; }
	const std::vector<std::string> &errors() const { return m_errors; }
	const std::vector<std::string> &warnings() const { return m_warnings; }
	const std::vector<std::string> &infos() const { return m_infos; }
	void add_error(const std::string &text) const { m_errors.push_back(text); }
	void add_warning(const std::string &text) const { m_warnings.push_back(text); }

	/** Records a dotted key read from the roots directly rather than by a lookup. */
	void note_key(const std::string &dotted_key) const { m_read_keys.insert(dotted_key); }
	/**
	 * One line per key of a file that no lookup asked for (nor a section of
	 * one): the file, the dotted key (escaped and cut) and the nearest known
	 * key by edit distance. Call after everything is read. A key that was
	 * read is known with everything below it (its value's own keys).
	 */
	std::vector<std::string> unknown_keys() const;

	/**
	 * First defined: the index of the first document that holds a convertible
	 * value at the path (stored into ret), or -1 with ret untouched.
	 */
	template <typename T> int get_scalar_depth(const std::string &key, T &ret) const
	{
		return scalar_depth({&key}, ret);
	}
	template <typename T>
	int get_scalar_depth(const std::string &key, const std::string &subkey, T &ret) const
	{
		return scalar_depth({&key, &subkey}, ret);
	}
	template <typename T>
	int get_scalar_depth(const std::string &key, const std::string &subkey,
	                     const std::string &subsubkey, T &ret) const
	{
		return scalar_depth({&key, &subkey, &subsubkey}, ret);
	}

	/** The first defined value, or default_value when no document supplies one. */
	template <typename T> T get_scalar(const std::string &key, const T &default_value) const
	{
		T value{};
		return get_scalar_depth(key, value) == -1 ? default_value : value;
	}
	template <typename T>
	T get_scalar(const std::string &key, const std::string &subkey,
	             const T &default_value) const
	{
		T value{};
		return get_scalar_depth(key, subkey, value) == -1 ? default_value : value;
	}

	/**
	 * Appends the list under key of one mapping node (a scalar counts as a
	 * list of one, a null or mapping adds nothing). Conversion failures
	 * propagate; elements added before them stay.
	 */
	template <typename C>
	static void get_sequence(C &out, const YAML::Node &node, const std::string &key)
	{
		if(!node.IsDefined() || !node.IsMap())
		{
			return;
		}
		const YAML::Node child = node[key];
		if(!child.IsDefined())
		{
			return;
		}
		using element_type = typename C::value_type;
		if(child.IsSequence())
		{
			for(const YAML::Node &item : child)
			{
				yaml_value::add(out, yaml_value::element<element_type>(item));
			}
		}
		else if(child.IsScalar())
		{
			yaml_value::add(out, yaml_value::element<element_type>(child));
		}
	}

	/** First non-empty: the list of the first document that yields an element. */
	template <typename C> C get_first_deep_sequence(const std::string &key) const
	{
		return first_deep_sequence<C>({}, key);
	}
	template <typename C>
	C get_first_deep_sequence(const std::string &key, const std::string &subkey) const
	{
		return first_deep_sequence<C>({&key}, subkey);
	}
	template <typename C>
	C get_first_deep_sequence(const std::string &key, const std::string &subkey,
	                          const std::string &subsubkey) const
	{
		return first_deep_sequence<C>({&key, &subkey}, subsubkey);
	}

	/** Merged along two keys: every document's list, in priority order, duplicates kept. */
	template <typename C>
	C get_deep_merged_sequence(const std::string &key, const std::string &subkey) const
	{
		note_key(key + "." + subkey);
		C result;
		try
		{
			for(const YAML::Node &root : m_roots)
			{
				if(root.IsMap())
				{
					get_sequence(result, root[key], subkey);
				}
			}
		}
		catch(const YAML::BadConversion &)
		{
			add_error("Config file error.");
		}
		return result;
	}

	/**
	 * Merged: every document's list under key, in priority order. A bad
	 * element is dropped with an error line; a mapping under key contributes
	 * nothing and adds an error line.
	 */
	template <typename T> std::vector<T> get_merged_sequence(const std::string &key) const
	{
		bool defined = false;
		return merged_sequence<T>(key, defined);
	}
	/** As above; default_value when no document defines key at all. */
	template <typename T>
	std::vector<T> get_merged_sequence(const std::string &key,
	                                   const std::vector<T> &default_value) const
	{
		bool defined = false;
		std::vector<T> result = merged_sequence<T>(key, defined);
		return defined ? result : default_value;
	}

	/**
	 * Assigns the entries of the mapping under key of one node into out; an
	 * entry that does not convert is dropped with an error line.
	 */
	template <typename V>
	void get_map(std::unordered_map<std::string, V> &out, const YAML::Node &node,
	             const std::string &key) const
	{
		if(!node.IsDefined())
		{
			return;
		}
		if(!node.IsMap())
		{
			add_error("Config file error at key " + key);
			return;
		}
		const YAML::Node child = node[key];
		if(!child.IsDefined() || child.IsNull() || child.IsScalar())
		{
			return;
		}
		if(!child.IsMap())
		{
			add_error("Config file error at key " + key);
			return;
		}
		for(const auto &entry : child)
		{
			V value{};
			std::string name;
			if(!yaml_value::decode(entry.second, value) ||
			   !yaml_value::decode(entry.first, name))
			{
				add_error("Config file error at key " + key);
				continue;
			}
			out[name] = std::move(value);
		}
	}

private:
	void load_file(const std::string &path);
	void add_root(const YAML::Node &root, const std::string &source);

	/** The node at the path in one root, or an undefined node when the path is absent. */
	static YAML::Node descend(const YAML::Node &root,
	                          std::initializer_list<const std::string *> names);
	static std::string dotted(std::initializer_list<const std::string *> names);

	template <typename T>
	int scalar_depth(std::initializer_list<const std::string *> names, T &ret) const
	{
		note_key(dotted(names));
		for(size_t i = 0; i < m_roots.size(); ++i)
		{
			const YAML::Node node = descend(m_roots[i], names);
			if(!node.IsDefined())
			{
				continue;
			}
			try
			{
				T value{};
				if(yaml_value::decode(node, value))
				{
					ret = std::move(value);
					return static_cast<int>(i);
				}
				add_error("Config file error at key: " + dotted(names));
			}
			catch(const YAML::BadConversion &)
			{
				add_error("Config file error at key: " + dotted(names));
			}
			catch(const std::exception &ex)
			{
				add_error("Config file exception at key: " + dotted(names) +
				          ", message: " + ex.what());
			}
		}
		return -1;
	}

	template <typename C>
	C first_deep_sequence(std::initializer_list<const std::string *> parents,
	                      const std::string &last) const
	{
		note_key(parents.size() == 0 ? last : dotted(parents) + "." + last);
		C result;
		for(const YAML::Node &root : m_roots)
		{
			const YAML::Node node = parents.size() == 0 ? root : descend(root, parents);
			if(!node.IsDefined() || !node.IsMap())
			{
				continue;
			}
			try
			{
				get_sequence(result, node, last);
			}
			catch(const YAML::BadConversion &)
			{
				add_error("Config file error.");
				break;
			}
			catch(const std::exception &ex)
			{
				add_error(std::string("Config file exception:") + ex.what());
				break;
			}
			if(!result.empty())
			{
				break;
			}
		}
		return result;
	}

	template <typename T>
	std::vector<T> merged_sequence(const std::string &key, bool &defined) const
	{
		note_key(key);
		std::vector<T> result;
		for(const YAML::Node &root : m_roots)
		{
			const YAML::Node node = root[key];
			if(!node.IsDefined())
			{
				continue;
			}
			defined = true;
			if(node.IsMap())
			{
				add_error("Config file error at key " + key);
				continue;
			}
			if(!node.IsSequence())
			{
				continue;
			}
			for(const YAML::Node &item : node)
			{
				try
				{
					result.push_back(yaml_value::element<T>(item));
				}
				catch(const YAML::Exception &)
				{
					add_error("Config file error at key " + key);
				}
			}
		}
		return result;
	}

	std::vector<YAML::Node> m_roots;
	// The file of each root, by position; "configuration" for a text in memory.
	std::vector<std::string> m_sources;
	mutable std::set<std::string> m_read_keys;
	mutable std::vector<std::string> m_errors;
	mutable std::vector<std::string> m_warnings;
	std::vector<std::string> m_infos;
};
