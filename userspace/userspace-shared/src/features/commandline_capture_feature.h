#pragma once

#include "features/feature_base.h"

/**
 * The command-line capture feature. Secure audit reports command lines
 * itself, so when it is enabled this feature switches itself off at start-up.
 */
class commandline_capture_feature_class : public feature_base
{
public:
	/** Registers with the process-wide manager. */
	commandline_capture_feature_class();
	explicit commandline_capture_feature_class(feature_manager &manager);

	/** False when secure audit is on and an enabled feature still needs this one. */
	bool initialize() override;
};
