// The program's own definition of the runtime's throw entry: every throw in
// the process, libstdc++'s own included, records the thrower's stack first.
// This file must contain no throw expression: the compiler's implicit
// declaration of the entry would clash with the definition below.
#include "backtrace/throw_hook.h"

#include "backtrace/backtrace_manager.h"
#include "logger/trovi_logger.h"
#include "platform/agent_platform.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

thread_local void *exception_backtrace[EXCEPTION_BACKTRACE_MAX];
thread_local int32_t exception_backtrace_size = 0;

namespace
{
using throw_entry = void (*)(void *, std::type_info *, void (*)(void *));

std::atomic<bool> s_looked_up(false);
std::atomic<throw_entry> s_next_throw(nullptr);

std::mutex &lookup_mutex()
{
	static std::mutex *s_mutex = new std::mutex();
	return *s_mutex;
}

throw_entry next_throw()
{
	if(!s_looked_up.load())
	{
		std::lock_guard<std::mutex> lock(lookup_mutex());
		if(!s_looked_up.load())
		{
			void *found =
			    tvagent::get_agent_platform()->dlsym(RTLD_NEXT, "__cxa_throw");
			s_next_throw.store(reinterpret_cast<throw_entry>(found));
			s_looked_up.store(true);
		}
	}
	return s_next_throw.load();
}
} // namespace

void throw_hook_reset_for_test()
{
	std::lock_guard<std::mutex> lock(lookup_mutex());
	s_looked_up.store(false);
	s_next_throw.store(nullptr);
}

extern "C" __attribute__((visibility("default"), noreturn)) void
__cxa_throw(void *thrown, std::type_info *type, void (*destructor)(void *))
{
	const throw_entry runtime_throw = next_throw();
	exception_backtrace_size = backtrace_manager::instance().get_backtrace(
	    exception_backtrace, EXCEPTION_BACKTRACE_MAX);
	if(runtime_throw == nullptr)
	{
		g_logger.log("Unable to rethrow exception", trovi_logger::SEV_ERROR);
		abort();
	}
	runtime_throw(thrown, type, destructor);
	// The runtime's entry unwinds and never comes back.
	abort();
}
