#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace grpc
{
class Channel;
class ChannelArguments;
} // namespace grpc

namespace libtrovi
{
/**
 * One gRPC channel per target string, shared by every client of the
 * process. The registry holds only weak references: a channel lives while
 * some stub, call or caller holds it, and the next request after the last
 * holder let go creates a fresh one. Clients of several threads share it:
 * every call takes the registry's lock.
 */
class grpc_channel_registry
{
public:
	/**
	 * The live channel of target, or a new insecure one (with args when not
	 * null; args are ignored while a live channel exists). Never null; a
	 * missing socket shows only in the calls made on the channel.
	 */
	static std::shared_ptr<grpc::Channel> get_channel(const std::string &target,
	                                                  const grpc::ChannelArguments *args);

	/** Whether target has an entry, live or expired (targets are never normalised). */
	static bool has_entry(const std::string &target);
	/** The live channel of target, or null; makes none. */
	static std::shared_ptr<grpc::Channel> find(const std::string &target);

private:
	static std::mutex s_lock;
	/** Exact target strings; expired entries are overwritten on reuse. */
	static std::map<std::string, std::weak_ptr<grpc::Channel>> s_channels;
};
} // namespace libtrovi
