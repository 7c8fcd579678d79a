#include "docker_events/memdump_logger.h"

namespace
{
class null_callback : public memdump_logger::callback
{
public:
	void log(const std::string &, const trovi_user_event &) override {}
	bool is_null() const override { return true; }
};
} // namespace

std::shared_ptr<memdump_logger::callback> memdump_logger::s_callback =
    std::make_shared<null_callback>();

void memdump_logger::register_callback(std::shared_ptr<callback> cb)
{
	s_callback = cb ? std::move(cb) : std::make_shared<null_callback>();
}

void memdump_logger::log(const std::string &source, const trovi_user_event &event)
{
	s_callback->log(source, event);
}

memdump_logger::callback *memdump_logger::get_callback()
{
	return s_callback.get();
}
