#include "configuration_fixture.h"

#include "logging/common_logger.h"

#include "test_files.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <fstream>

namespace
{
const char *const k_logger_name = "tvagent_configuration_test";
}

captured_log::captured_log()
{
	attach();
	g_log = std::make_unique<common_logger>(
	    &Poco::Logger::get(k_logger_name), nullptr, Poco::Message::PRIO_TRACE,
	    Poco::Message::PRIO_TRACE, std::vector<std::string>(), std::vector<std::string>());
}

void captured_log::attach()
{
	if(m_channel.isNull())
	{
		capture_logger(k_logger_name, m_channel);
	}
	Poco::Logger &logger = Poco::Logger::get(k_logger_name);
	logger.setChannel(m_channel);
	logger.setLevel(m_level);
}

captured_log &captured_log::instance()
{
	static captured_log s_instance;
	return s_instance;
}

void captured_log::clear()
{
	m_channel->clear();
}

std::vector<captured_line> captured_log::lines() const
{
	std::vector<captured_line> result;
	for(const capture_channel::line &line : m_channel->lines())
	{
		result.push_back({line.priority, line.text});
	}
	return result;
}

std::vector<std::string> captured_log::texts() const
{
	std::vector<std::string> result;
	for(const std::string &text : m_channel->texts())
	{
		// Strip "tag:line: ".
		const size_t first = text.find(": ");
		result.push_back(first == std::string::npos ? text : text.substr(first + 2));
	}
	return result;
}

bool captured_log::contains(const std::string &text) const
{
	return m_channel->contains(text);
}

void captured_log::set_level(Poco::Message::Priority priority)
{
	m_level = priority;
	Poco::Logger::get(k_logger_name).setLevel(priority);
}

temp_root::temp_root()
{
	m_path = tvx_test::make_temp_dir("tvagent_configuration");
	Poco::File(m_path + "/bin").createDirectories();
}

temp_root::~temp_root()
{
	tvx_test::remove_tree(m_path);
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
