#include "features/commandline_capture_feature.h"

#include "features/feature_manager.h"

#include <common.pb.h>

commandline_capture_feature_class::commandline_capture_feature_class()
    : commandline_capture_feature_class(feature_manager::instance())
{
}

commandline_capture_feature_class::commandline_capture_feature_class(feature_manager &manager)
    : feature_base(COMMAND_LINE_CAPTURE,
                   &tavrixproto::feature_status::set_commandline_capture_enabled, {}, manager)
{
}

bool commandline_capture_feature_class::initialize()
{
	if(manager().get_enabled(SECURE_AUDIT))
	{
		return manager().deprecated_disable(COMMAND_LINE_CAPTURE);
	}
	return true;
}
