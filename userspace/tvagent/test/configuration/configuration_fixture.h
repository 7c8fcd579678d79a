#pragma once

#include "capture_channel.h"
#include "configuration/tvagent_configuration.h"

#include <Poco/Message.h>
#include <Poco/Util/Application.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

/** Every line the process-wide logger writes, with its priority. */
struct captured_line
{
	Poco::Message::Priority priority;
	std::string text;
};

/** Installs one process-wide logger (trace and above) whose lines the tests can read. */
class captured_log
{
public:
	static captured_log &instance();

	void clear();
	std::vector<captured_line> lines() const;
	/** Whether some line holds the text (after the sink's "tag:line: " prefix). */
	bool contains(const std::string &text) const;
	/** The part after the sink prefix of every line, in order. */
	std::vector<std::string> texts() const;
	/** Lets through only lines at or above the given priority; the rest are discarded. */
	void set_level(Poco::Message::Priority priority);
	/** Points the logger at the capture again (building an application object resets every
	 * channel). */
	void attach();

private:
	captured_log();
	Poco::AutoPtr<capture_channel> m_channel;
	Poco::Message::Priority m_level = Poco::Message::PRIO_TRACE;
};

/** A temporary install root R, with an executable path R/bin/agent. */
class temp_root
{
public:
	temp_root();
	~temp_root();

	const std::string &path() const { return m_path; }
	/** Writes a file below the root (directories created). */
	void write(const std::string &relative, const std::string &content) const;
	std::string executable() const { return m_path + "/bin/agent"; }

private:
	std::string m_path;
};

/** The smallest application object that carries "application.path". */
class fake_application : public Poco::Util::Application
{
public:
	explicit fake_application(const std::string &executable_path)
	{
		config().setString("application.path", executable_path);
		captured_log::instance().attach();
	}
};

/** Runs the located init of a fresh configuration on a root; the object is kept for the checks. */
std::unique_ptr<tvagent_configuration> load_installed(const temp_root &root);
