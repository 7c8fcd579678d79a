// The analyzer's grivets: set up, driven through their hooks, and the
// metrics they push at the end of a sample written into it.
#include "grivets/grivet_scripts.h"

#include "config/type_config.h"
#include "grivet/grivet_dirs.h"
#include "grivet/trovi_capture_interrupt_exception.h"
#include "grivet/trovi_grivet.h"
#include "grivet/trovi_grivet_details.h"
#include "inspector/statsd_metric.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "tavrix.pb.h"
#include "trovi_exception.h"
#include "utils/trovi_strings.h"

#include <memory>
#include <utility>

namespace
{
log_sink s_log(__FILE__, "");

const auto c_grivet_install_dir =
    type_config_builder<std::string>("/usr/share/velmor/grivets",
                                     "default install directory for grivets", "grivet",
                                     "install_dir", "")
        .build();

// At most this many grivet metrics go into one sample.
constexpr size_t c_max_grivet_metrics = 300;

// Runs one hook on every grivet; one that throws is logged, deleted and
// taken out, and the walk goes on with the next.
template <typename hook> void run_start_hook(std::vector<trovi_grivet *> &grivets, const hook &call)
{
	for(auto it = grivets.begin(); it != grivets.end();)
	{
		try
		{
			call(**it);
			++it;
			continue;
		}
		catch(const trovi_exception &e)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "unable to start grivet %s: %s", (*it)->get_filename().c_str(),
			          e.what());
		}
		catch(...)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "unable to start grivet %s: unknown error",
			          (*it)->get_filename().c_str());
		}
		delete *it;
		it = grivets.erase(it);
	}
}
} // namespace

grivet_scripts::grivet_scripts(trovi *inspector, tavrixproto::metrics *const &sample,
                               std::function<void()> on_run)
    : m_inspector(inspector), m_metrics(sample), m_on_run(std::move(on_run))
{
}

grivet_scripts::~grivet_scripts()
{
	for(trovi_grivet *grivet : m_grivets)
	{
		delete grivet;
	}
}

void grivet_scripts::add_grivet_metric(const statsd_metric &metric)
{
	m_grivet_metrics.push_back(metric);
}

void grivet_scripts::add_grivet_dirs(const std::string &root_dir)
{
	grivet_add_dir(root_dir + "/share/grivets", false);
	grivet_add_dir(c_grivet_install_dir->get_value(), false);
	// Each part goes in front, so the last part ends up first.
	if(const char *dirs = tvagent::get_agent_platform()->getenv("VELMOR_GRIVET_DIR"))
	{
		for(const std::string &dir : trovi_split(dirs, ';'))
		{
			grivet_add_dir(dir, true);
		}
	}
}

void grivet_scripts::add_grivet(const trovi_grivet_details &details)
{
	try
	{
		auto grivet = std::make_unique<trovi_grivet>(m_inspector, details.m_name, true);
		grivet->set_args(std::vector<std::pair<std::string, std::string>>(
		    details.m_args.begin(), details.m_args.end()));
		add_grivet(grivet.release());
	}
	catch(const trovi_exception &e)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "unable to start grivet %s: %s",
		          details.m_name.c_str(), e.what());
	}
	catch(...)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "unable to start grivet %s: unknown error", details.m_name.c_str());
	}
}

void grivet_scripts::add_grivet(trovi_grivet *grivet)
{
	m_grivets.push_back(grivet);
	m_run_grivets = true;
	if(m_on_run)
	{
		m_on_run();
	}
}

void grivet_scripts::initialize_grivets()
{
	run_start_hook(m_grivets, [](trovi_grivet &grivet) { grivet.on_init(); });
}

void grivet_scripts::grivets_on_capture_start()
{
	run_start_hook(m_grivets, [](trovi_grivet &grivet) { grivet.on_capture_start(); });
}

void grivet_scripts::grivets_on_capture_end()
{
	for(trovi_grivet *grivet : m_grivets)
	{
		grivet->on_capture_end();
	}
}

void grivet_scripts::run_grivets(trovi_evt *evt)
{
	for(auto it = m_grivets.begin(); it != m_grivets.end();)
	{
		try
		{
			(*it)->run(evt);
			++it;
		}
		catch(const trovi_capture_interrupt_exception &)
		{
			throw;
		}
		catch(const trovi_exception &e)
		{
			// One script's error must not end the capture: that script goes.
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "grivet %s removed after error: %s",
			          (*it)->get_filename().c_str(), e.what());
			delete *it;
			it = m_grivets.erase(it);
		}
	}
}

void grivet_scripts::grivets_do_timeout(trovi_evt *evt)
{
	for(trovi_grivet *grivet : m_grivets)
	{
		grivet->do_timeout(evt);
	}
}

void grivet_scripts::emit_grivet_metrics()
{
	// Only what the end-of-sample hooks push reaches the sample.
	m_grivet_metrics.clear();
	for(trovi_grivet *grivet : m_grivets)
	{
		grivet->do_end_of_sample();
	}
	if(m_grivet_metrics.empty())
	{
		return;
	}
	tavrixproto::statsd_info *statsd = m_metrics->mutable_protos()->mutable_statsd();
	size_t added = 0;
	for(const statsd_metric &metric : m_grivet_metrics)
	{
		if(added == c_max_grivet_metrics)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "statsd metrics limit reached, skipping remaining ones");
			break;
		}
		metric.to_protobuf(statsd->add_statsd_metrics());
		++added;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Added %d grivet metrics",
	          static_cast<int>(added));
}
