#pragma once

#include <memory>
#include <string>

class trovi_user_event;

/**
 * Forwards every user event a producer made, allowed or not, to the memory
 * dumper's receiver; until one registers, a silent receiver drops them.
 * Expected to be registered before events flow (not locked).
 */
class memdump_logger
{
public:
	class callback
	{
	public:
		virtual ~callback() = default;
		virtual void log(const std::string &source, const trovi_user_event &event) = 0;
		virtual bool is_null() const { return false; }
	};

	/** A null pointer installs the silent receiver again. */
	static void register_callback(std::shared_ptr<callback> cb);
	static void log(const std::string &source, const trovi_user_event &event);
	static callback *get_callback();

private:
	static std::shared_ptr<callback> s_callback;
};
