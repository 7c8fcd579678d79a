#include "http/json_native_filter.h"

#include <mutex>
#include <unordered_map>

namespace
{
struct registry
{
	std::mutex lock;
	std::unordered_map<std::string, std::shared_ptr<const json_native_filter>> forms;
};

registry &forms()
{
	static registry s_forms;
	return s_forms;
}
} // namespace

void json_native_filter::file(const std::string &text,
                              std::shared_ptr<const json_native_filter> form)
{
	registry &r = forms();
	std::lock_guard<std::mutex> hold(r.lock);
	r.forms.emplace(text, std::move(form));
}

const json_native_filter *json_native_filter::find(const std::string &text)
{
	registry &r = forms();
	std::lock_guard<std::mutex> hold(r.lock);
	auto found = r.forms.find(text);
	return found == r.forms.end() ? nullptr : found->second.get();
}
