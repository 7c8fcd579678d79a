#include "grpc/grpc_channel_registry.h"

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>
#include <gtest/gtest.h>

using libtrovi::grpc_channel_registry;

TEST(grpc_channel_registry, held_channel_is_shared_whatever_the_arguments)
{
	const std::string target = "unix:/run/shared-test.sock";
	auto first = grpc_channel_registry::get_channel(target, nullptr);
	ASSERT_NE(nullptr, first);
	grpc::ChannelArguments args;
	args.SetInt("grpc.max_receive_message_length", 1024);
	auto second = grpc_channel_registry::get_channel(target, &args);
	EXPECT_EQ(first.get(), second.get());
}

TEST(grpc_channel_registry, targets_are_not_normalised)
{
	auto plain = grpc_channel_registry::get_channel("unix:/run/x.sock", nullptr);
	auto slashes = grpc_channel_registry::get_channel("unix:///run/x.sock", nullptr);
	EXPECT_NE(plain.get(), slashes.get());
	EXPECT_EQ(1u, grpc_channel_registry::s_channels.count("unix:/run/x.sock"));
	EXPECT_EQ(1u, grpc_channel_registry::s_channels.count("unix:///run/x.sock"));
}

TEST(grpc_channel_registry, released_channel_is_replaced_in_its_entry)
{
	struct
	{
		const char *target;
		bool with_args;
	} cases[] = {{"unix:/run/released-plain.sock", false},
	             {"unix:/run/released-args.sock", true}};
	for(const auto &c : cases)
	{
		grpc::ChannelArguments args;
		args.SetInt("grpc.max_receive_message_length", 2048);
		const grpc::ChannelArguments *use = c.with_args ? &args : nullptr;
		std::weak_ptr<grpc::Channel> old =
		    grpc_channel_registry::get_channel(c.target, use);
		EXPECT_TRUE(old.expired())
		    << c.target << ": the registry must not keep the channel alive";
		auto fresh = grpc_channel_registry::get_channel(c.target, use);
		ASSERT_NE(nullptr, fresh) << c.target;
		EXPECT_TRUE(old.expired()) << c.target;
		EXPECT_EQ(1u, grpc_channel_registry::s_channels.count(c.target)) << c.target;
		EXPECT_EQ(fresh, grpc_channel_registry::s_channels[c.target].lock()) << c.target;
	}
}

TEST(grpc_channel_registry, missing_socket_still_gives_an_idle_channel)
{
	auto channel =
	    grpc_channel_registry::get_channel("unix:/nonexistent/dir/none.sock", nullptr);
	ASSERT_NE(nullptr, channel);
	EXPECT_EQ(GRPC_CHANNEL_IDLE, channel->GetState(false));
}
