#include "configuration_fixture.h"

#include "logging/common_logger.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <fstream>

class captured_log::channel : public Poco::Channel
{
public:
	void log(const Poco::Message &msg) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if(msg.getPriority() <= m_level)
		{
			m_lines.push_back({msg.getPriority(), msg.getText()});
		}
	}

	mutable std::mutex m_mutex;
	std::vector<captured_line> m_lines;
	Poco::Message::Priority m_level = Poco::Message::PRIO_TRACE;
};

captured_log::captured_log() : m_channel(new channel)
{
	attach();
	Poco::Logger &logger = Poco::Logger::get("tvagent_configuration_test");
	g_log = std::make_unique<common_logger>(
	    &logger, nullptr, Poco::Message::PRIO_TRACE, Poco::Message::PRIO_TRACE,
	    std::vector<std::string>(), std::vector<std::string>());
}

void captured_log::attach()
{
	Poco::Logger &logger = Poco::Logger::get("tvagent_configuration_test");
	logger.setChannel(m_channel);
	logger.setLevel(Poco::Message::PRIO_TRACE);
}

captured_log &captured_log::instance()
{
	static captured_log s_instance;
	return s_instance;
}

void captured_log::clear()
{
	std::lock_guard<std::mutex> lock(m_channel->m_mutex);
	m_channel->m_lines.clear();
}

std::vector<captured_line> captured_log::lines() const
{
	std::lock_guard<std::mutex> lock(m_channel->m_mutex);
	return m_channel->m_lines;
}

std::vector<std::string> captured_log::texts() const
{
	std::vector<std::string> result;
	for(const captured_line &line : lines())
	{
		// Strip "tag:line: ".
		const size_t first = line.text.find(": ");
		result.push_back(first == std::string::npos ? line.text
		                                            : line.text.substr(first + 2));
	}
	return result;
}

bool captured_log::contains(const std::string &text) const
{
	for(const captured_line &line : lines())
	{
		if(line.text.find(text) != std::string::npos)
		{
			return true;
		}
	}
	return false;
}

void captured_log::set_level(Poco::Message::Priority priority)
{
	std::lock_guard<std::mutex> lock(m_channel->m_mutex);
	m_channel->m_level = priority;
}

temp_root::temp_root()
{
	char pattern[] = "/tmp/tvagent_configuration_XXXXXX";
	const char *dir = mkdtemp(pattern);
	if(dir == nullptr)
	{
		throw std::runtime_error("mkdtemp failed");
	}
	m_path = dir;
	Poco::File(m_path + "/bin").createDirectories();
}

temp_root::~temp_root()
{
	try
	{
		Poco::File(m_path).remove(true);
	}
	catch(...)
	{
	}
}

void temp_root::write(const std::string &relative, const std::string &content) const
{
	Poco::Path path(m_path + "/" + relative);
	Poco::File(path.parent()).createDirectories();
	std::ofstream out(path.toString(), std::ios::binary | std::ios::trunc);
	out << content;
}

std::unique_ptr<tvagent_configuration> load_installed(const temp_root &root)
{
	captured_log::instance();
	fake_application app(root.executable());
	auto config = std::make_unique<tvagent_configuration>();
	config->init(&app, true, nullptr);
	return config;
}
