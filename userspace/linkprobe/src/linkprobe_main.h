#pragma once
// The whole run of the connection tester, from the command line to the exit
// status (0 works, 253 connect or handshake failure, 255 usage error).

namespace linkprobe
{
int run(int argc, const char *const *argv);
}
