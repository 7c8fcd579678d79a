// Benchmarks log as the agent runs, at information: debug lines are filtered
// before they are formatted, and what passes goes nowhere. A benchmark of
// what logging costs passes a finer priority (sinks keep the priority they
// resolve first, so it runs in a program of its own).
#pragma once

#include "logging/common_logger.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <memory>
#include <string>
#include <vector>

namespace tvx_bench
{
/** Installs the process-wide logger over a null channel; callable again. */
inline void quiet_log(const std::string &name,
                      Poco::Message::Priority priority = Poco::Message::PRIO_INFORMATION)
{
	Poco::Logger &logger = Poco::Logger::get(name);
	logger.setChannel(Poco::AutoPtr<Poco::NullChannel>(new Poco::NullChannel()));
	logger.setLevel(priority);
	g_log =
	    std::make_unique<common_logger>(&logger, nullptr, priority, Poco::Message::PRIO_FATAL,
	                                    std::vector<std::string>(), std::vector<std::string>());
}
} // namespace tvx_bench
