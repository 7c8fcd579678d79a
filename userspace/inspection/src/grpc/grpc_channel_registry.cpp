/*
 * Hands out shared gRPC channels by target string from a process-wide map of weak references.
 * Lookup and creation run under one mutex, so threads asking for the same target at once get one
 * channel.
 */
#include "grpc/grpc_channel_registry.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

std::mutex libtrovi::grpc_channel_registry::s_lock;
std::map<std::string, std::weak_ptr<grpc::Channel>> libtrovi::grpc_channel_registry::s_channels;

std::shared_ptr<grpc::Channel>
libtrovi::grpc_channel_registry::get_channel(const std::string &target,
                                             const grpc::ChannelArguments *args)
{
	std::lock_guard<std::mutex> lock(s_lock);
	// A new target gets an empty weak pointer here, whose lock() gives null just as an expired one
	// does, so both cases go on to creation.
	std::weak_ptr<grpc::Channel> &entry = s_channels[target];
	std::shared_ptr<grpc::Channel> channel = entry.lock();
	if(channel)
	{
		return channel;
	}
	// Creating a channel does not touch the socket: it connects on first use.
	std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
	channel = args != nullptr ? grpc::CreateCustomChannel(target, credentials, *args)
	                          : grpc::CreateChannel(target, credentials);
	entry = channel;
	return channel;
}

bool libtrovi::grpc_channel_registry::has_entry(const std::string &target)
{
	std::lock_guard<std::mutex> lock(s_lock);
	return s_channels.count(target) != 0;
}

std::shared_ptr<grpc::Channel> libtrovi::grpc_channel_registry::find(const std::string &target)
{
	std::lock_guard<std::mutex> lock(s_lock);
	// Unlike operator[], this lookup adds no entry for an unknown target.
	const auto entry = s_channels.find(target);
	return entry == s_channels.end() ? nullptr : entry->second.lock();
}
