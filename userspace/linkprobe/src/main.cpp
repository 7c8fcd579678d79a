// The connection tester: can this host's agent reach its collector?

#include "linkprobe_main.h"

int main(int argc, char **argv)
{
	return linkprobe::run(argc, argv);
}
