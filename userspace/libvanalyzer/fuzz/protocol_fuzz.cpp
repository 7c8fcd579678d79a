// libFuzzer target of one protocol parser, or of detection, picked by
// PROTOCOL_FUZZ_TARGET (build and run with run_protocol_fuzz.sh). A broken
// invariant aborts with its description.
#include "config/yaml_configuration.h"
#include "protocol_fuzz_input.h"
#include "protocols/protocol_http.h"
#include "protocols/protocol_mongodb.h"
#include "protocols/protocol_postgres.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	protocol_manager::instance().set_enabled(true);
	protocol_http::instance().set_enabled(true);
	protocol_mysql::instance().set_enabled(true);
	protocol_postgres::instance().set_enabled(true);
	protocol_mongodb::instance().set_enabled(true);
	// Listed ports make detection answer plain IP and recognise TLS; 3306
	// listed keeps the direction of MySQL bytes that are not yet judged.
	protocol_manager::c_known_ports.init(
	    yaml_configuration(std::string("known_ports: [443, 3306, 8443]\n")));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const std::string target = PROTOCOL_FUZZ_TARGET;
	if(const char *fault = protocol_fuzz::run_one(target, data, size))
	{
		fprintf(stderr, "%s\n", fault);
		abort();
	}
	return 0;
}
