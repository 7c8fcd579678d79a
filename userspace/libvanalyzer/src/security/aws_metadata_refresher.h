#pragma once

#include <string>

/**
 * The cloud metadata of the host as the activity audit labels items with
 * it; the owning agent process provides the source. Empty texts when unknown.
 */
class aws_metadata_refresher
{
public:
	virtual ~aws_metadata_refresher() = default;

	virtual std::string get_instance_id() const = 0;
	virtual std::string get_account_id() const = 0;
	virtual std::string get_region() const = 0;
	virtual std::string get_availability_zone() const = 0;
	virtual std::string get_fargate_task_arn() const = 0;
	virtual std::string get_fargate_cluster_arn() const = 0;
};
