#pragma once
// A container-group store with helpers that add groups the way the
// companion sends them, and a log that keeps every line.

#include "infrastructure_store/infrastructure_store.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

class k8s_store_fixture : public ::testing::Test
{
protected:
	tavrixproto::container_group &add(const congroup_key &key, const std::string &ns = "",
	                                  const std::map<std::string, std::string> &tags = {},
	                                  const std::map<std::string, std::string> &internal = {})
	{
		auto guard = m_store.add_or_get_write(key);
		guard->set_namespace_(ns);
		for(const auto &tag : tags)
		{
			(*guard->mutable_tags())[tag.first] = tag.second;
		}
		for(const auto &tag : internal)
		{
			(*guard->mutable_internal_tags())[tag.first] = tag.second;
		}
		return *guard;
	}

	static bool
	links(const google::protobuf::RepeatedPtrField<tavrixproto::congroup_uid> &field,
	      const congroup_key &key)
	{
		for(const auto &link : field)
		{
			if(link.kind() == key.first && link.id() == key.second)
			{
				return true;
			}
		}
		return false;
	}

	const tavrixproto::container_group &group(const congroup_key &key)
	{
		auto guard = m_store.get_read(key);
		EXPECT_TRUE(guard) << key.first << "," << key.second;
		return *guard;
	}

	tvx_test::log_capture m_log;
	infrastructure_store m_store;
};
