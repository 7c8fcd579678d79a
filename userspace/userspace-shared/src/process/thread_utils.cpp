#include "process/thread_utils.h"

#include <sys/syscall.h>
#include <unistd.h>

int thread_utils::get_tid()
{
	thread_local int s_tid = 0;
	if(s_tid == 0)
	{
		s_tid = static_cast<int>(syscall(SYS_gettid));
	}
	return s_tid;
}
