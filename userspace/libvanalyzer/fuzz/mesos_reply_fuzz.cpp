// libFuzzer target of the Mesos "/version" answer as the local-address probe
// and the client creation read it (build and run with
// run_mesos_reply_fuzz.sh): any body is read without throwing, a version is
// only found in a JSON document and is never longer than the body.
#include "orchestrators/mesos_version_reply.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string body(reinterpret_cast<const char *>(data), size);
	const mesos_version_reply reply = mesos_version_reply::read(body);
	if(reply.is_mesos() && !reply.is_json)
	{
		abort();
	}
	if(reply.version.size() > body.size())
	{
		abort();
	}
	if(body.size() > mesos_version_reply::MAX_BODY_SIZE && reply.is_json)
	{
		abort();
	}
	return 0;
}
