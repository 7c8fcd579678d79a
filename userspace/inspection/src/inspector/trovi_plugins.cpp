// The inspector's plug-ins: loading and registering them (with their
// fields), and choosing the event source of the next live open.
#include "filter/trovi_filter_check_list.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "plugin/trovi_plugin.h"
#include "plugin/trovi_plugin_manager.h"
#include "trovi_exception.h"

std::shared_ptr<trovi_plugin> trovi::register_plugin(const std::string &path,
                                                     const std::string &init_config)
{
	std::string error;
	std::shared_ptr<trovi_plugin> plugin = trovi_plugin::create(path, init_config, error);
	if(plugin == nullptr)
	{
		throw trovi_exception("cannot load plugin " + path + ": " + error);
	}
	try
	{
		m_plugin_manager->add(plugin);
	}
	catch(const trovi_exception &e)
	{
		throw trovi_exception("cannot add plugin " + path + " to inspector: " + e.what());
	}
	// Its fields join the library's family list, so filters and formats of
	// every inspector can name them; the first plug-in of a name keeps its
	// family there.
	if((plugin->caps() & CAP_EXTRACTION) != 0)
	{
		g_filterlist.add_filter_check(trovi_plugin::new_filtercheck(plugin));
	}
	return plugin;
}

void trovi::set_input_plugin(const std::string &name, const std::string &params)
{
	for(const auto &plugin : m_plugin_manager->plugins())
	{
		if(plugin->name() != name)
		{
			continue;
		}
		if((plugin->caps() & CAP_SOURCING) == 0)
		{
			throw trovi_exception(
			    "plugin " + name +
			    " has not event sourcing capabilities and cannot be used as "
			    "input.");
		}
		m_input_plugin = plugin;
		m_input_plugin_params = params;
		return;
	}
	throw trovi_exception("plugin " + name + " does not exist");
}
