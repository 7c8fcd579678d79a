// The analyzer's channel to the application-check runner, implemented by
// the embedding application.
#pragma once

#include "limits/custom_metric_stats.h"

class app_checks_proxy_interface : public custom_metric_stats
{
public:
	~app_checks_proxy_interface() override = default;
};
