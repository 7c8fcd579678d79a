#pragma once

#include <string>

/** How other components ask the capture side to re-read the network interfaces. */
class metadata_receiver
{
public:
	virtual ~metadata_receiver() = default;
	/** Adds one IPv4 interface (address in network order) and re-reads the rest. */
	virtual void refresh_interfaces(unsigned int address, std::string name) = 0;
	virtual void refresh_interfaces() = 0;
};
