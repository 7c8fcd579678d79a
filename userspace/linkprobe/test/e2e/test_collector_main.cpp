// The test collector as a program: serves healthy handshakes on 127.0.0.1
// until terminated, so linkprobe can be tried by hand.
//   test_collector [--tls cert.pem key.pem]
// Prints the port it listens on, then serves.

#include "test_collector.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

namespace
{
volatile std::sig_atomic_t s_stop = 0;

void on_signal(int)
{
	s_stop = 1;
}
} // namespace

int main(int argc, char **argv)
{
	std::string cert;
	std::string key;
	if(argc == 4 && std::strcmp(argv[1], "--tls") == 0)
	{
		cert = argv[2];
		key = argv[3];
	}
	else if(argc != 1)
	{
		std::cerr << "usage: test_collector [--tls cert.pem key.pem]" << std::endl;
		return 2;
	}
	std::signal(SIGTERM, on_signal);
	std::signal(SIGINT, on_signal);
	std::unique_ptr<tvx_test::test_collector> collector;
	try
	{
		collector = std::make_unique<tvx_test::test_collector>(tvx_test::healthy_script(),
		                                                       cert, key);
	}
	catch(const std::exception &ex)
	{
		std::cerr << ex.what() << std::endl;
		return 1;
	}
	std::cout << collector->port() << std::endl;
	while(s_stop == 0)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	return 0;
}
