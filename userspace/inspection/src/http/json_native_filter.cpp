/*
 * Keeps a mutex-guarded table of forms by program text, and works out how much of a document a
 * chain of them reads together.
 */
#include "http/json_native_filter.h"

#include "http/json_strict_reader.h"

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
	// Built on first use, so forms can be filed during static initialisation too.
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
	// The raw pointer stays good after the lock is released: entries are not replaced or erased
	// here.
	return found == r.forms.end() ? nullptr : found->second.get();
}

json_wanted json_native_filter::chain_reads(const std::vector<const json_native_filter *> &chain,
                                            std::vector<bool> &body_read)
{
	json_wanted reads;
	std::vector<json_wanted> bodies(chain.size());
	for(size_t i = 0; i < chain.size(); ++i)
	{
		if(chain[i] == nullptr)
		{
			continue;
		}
		json_wanted guard;
		chain[i]->wants(guard, bodies[i]);
		// An empty guard means the form shapes every document, so its body is needed too.
		if(guard.empty())
		{
			reads.merge(bodies[i]);
		}
		reads.merge(guard);
	}
	// A second pass, since a later form may widen reads enough to cover an earlier guarded body.
	body_read.assign(chain.size(), true);
	for(size_t i = 0; i < chain.size(); ++i)
	{
		body_read[i] = chain[i] == nullptr || reads.covers(bodies[i]);
	}
	return reads;
}
