#include "containers/docker_document_text.h"

#include <json/json.h>

#include <algorithm>
#include <memory>

namespace libtrovi
{
namespace container_engine
{
namespace
{
// Where a value sits, as far as the masking cares.
enum class place
{
	plain,
	document,
	config,          // "ContainerConfig"
	config_with_pod, // "Config", whose labels may hold a pod manifest
	env,             // an "Env" array of one of them
	labels,          // the "Labels" of "Config"
};

const char c_manifest_label[] = "annotation.kubectl.kubernetes.io/last-applied-configuration";

// Writes compact JSON, as Json::FastWriter does, until the text is full.
class masked_writer
{
public:
	explicit masked_writer(size_t max_bytes) : m_max(max_bytes) {}

	void write(const Json::Value &value, place where)
	{
		if(full())
		{
			return;
		}
		if(value.isObject())
		{
			write_object(value, where);
		}
		else if(value.isArray())
		{
			write_array(value, where);
		}
		else
		{
			write_scalar(value);
		}
	}

	std::string take()
	{
		if(full())
		{
			m_text.resize(m_max);
			m_text += "...";
		}
		return std::move(m_text);
	}

private:
	bool full() const { return m_text.size() > m_max; }

	static place member_place(place where, const std::string &name, const Json::Value &member)
	{
		switch(where)
		{
		case place::document:
			if(name == "Config" && member.isObject())
			{
				return place::config_with_pod;
			}
			return name == "ContainerConfig" && member.isObject() ? place::config
			                                                      : place::plain;
		case place::config_with_pod:
			if(name == "Labels" && member.isObject())
			{
				return place::labels;
			}
			return name == "Env" && member.isArray() ? place::env : place::plain;
		case place::config:
			return name == "Env" && member.isArray() ? place::env : place::plain;
		default:
			return place::plain;
		}
	}

	void write_object(const Json::Value &value, place where)
	{
		m_text += '{';
		bool first = true;
		for(auto it = value.begin(); it != value.end() && !full(); ++it)
		{
			if(!first)
			{
				m_text += ',';
			}
			first = false;
			const std::string name = it.name();
			write_scalar(Json::Value(name));
			m_text += ':';
			if(where == place::labels && name == c_manifest_label)
			{
				write_scalar(Json::Value("***"));
				continue;
			}
			write(*it, member_place(where, name, *it));
		}
		m_text += '}';
	}

	void write_array(const Json::Value &value, place where)
	{
		m_text += '[';
		for(Json::ArrayIndex i = 0; i < value.size() && !full(); i++)
		{
			if(i != 0)
			{
				m_text += ',';
			}
			const Json::Value &entry = value[i];
			if(where != place::env)
			{
				write(entry, place::plain);
			}
			else if(entry.isString())
			{
				const char *begin = nullptr;
				const char *end = nullptr;
				entry.getString(&begin, &end);
				const char *equals = std::find(begin, end, '=');
				write_scalar(Json::Value(std::string(begin, equals) + "=***"));
			}
			else
			{
				write_scalar(Json::Value("***"));
			}
		}
		m_text += ']';
	}

	void write_scalar(const Json::Value &value)
	{
		// A long text is written only as far as the line can show.
		const size_t room = m_max - std::min(m_max, m_text.size()) + 1;
		const char *begin = nullptr;
		const char *end = nullptr;
		const bool cut = value.isString() && value.getString(&begin, &end) &&
		                 static_cast<size_t>(end - begin) > room;
		std::string text =
		    Json::FastWriter().write(cut ? Json::Value(std::string(begin, room)) : value);
		if(!text.empty() && text.back() == '\n')
		{
			text.pop_back();
		}
		m_text += text;
	}

	const size_t m_max;
	std::string m_text;
};
} // namespace

bool parse_document(const std::string &body, Json::Value &root, std::string &error)
{
	Json::CharReaderBuilder builder;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	return reader->parse(body.data(), body.data() + body.size(), &root, &error);
}

std::string masked_document_text(const Json::Value &document, size_t max_bytes)
{
	masked_writer writer(max_bytes);
	writer.write(document, place::document);
	return writer.take();
}

bool is_plain_api_name(const std::string &name)
{
	if(name.empty() || name[0] == '.')
	{
		return false;
	}
	for(const char c : name)
	{
		const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		                   (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
		if(!plain)
		{
			return false;
		}
	}
	return true;
}
} // namespace container_engine
} // namespace libtrovi
