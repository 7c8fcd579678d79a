#pragma once

#include <string>

/**
 * What the Docker event client tells of the containers' renames and destroys
 * (the container table, whose records follow them). Ids are the short ones
 * the engine's records go by.
 */
class container_change_listener
{
public:
	virtual ~container_change_listener() = default;
	virtual void on_container_renamed(const std::string &id, const std::string &name) = 0;
	virtual void on_container_destroyed(const std::string &id) = 0;
};
