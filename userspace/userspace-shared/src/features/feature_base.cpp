#include "features/feature_base.h"

#include "features/feature_manager.h"
#include "logging/log_sink.h"

#include <common.pb.h>

namespace
{
// Features register during static construction, possibly before this file's
// statics exist: the sink is built on first use.
const log_sink &sink()
{
	static const log_sink s_log_sink(__FILE__, "");
	return s_log_sink;
}
} // namespace

feature_base::feature_base(feature_name name, flag_setter setter,
                           const std::list<feature_name> &dependencies)
    : feature_base(name, setter, dependencies, feature_manager::instance())
{
}

feature_base::feature_base(feature_name name, flag_setter setter,
                           const std::list<feature_name> &dependencies, feature_manager &manager)
    : m_name(name), m_setter(setter), m_dependencies(dependencies), m_manager(&manager)
{
	m_manager->register_feature(name, *this);
}

void feature_base::set_enabled(bool enabled)
{
	m_enabled = enabled;
}

bool feature_base::verify_dependencies() const
{
	for(feature_name dependency : m_dependencies)
	{
		if(!m_manager->get_enabled(dependency))
		{
			sink().log(Poco::Message::PRIO_ERROR, __LINE__,
			           "Dependency validation for feature %s failed. Requires %s to be "
			           "enabled",
			           feature_manager::display_name(m_name),
			           feature_manager::display_name(dependency));
			return false;
		}
	}
	return true;
}

bool feature_base::initialize()
{
	return true;
}

void feature_base::emit_enabled(tavrixproto::feature_status &status) const
{
	if(m_setter != nullptr)
	{
		(status.*m_setter)(get_enabled());
	}
}
