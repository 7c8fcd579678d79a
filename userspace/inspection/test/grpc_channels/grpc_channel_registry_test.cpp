#include "grpc/grpc_channel_registry.h"

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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
	EXPECT_TRUE(grpc_channel_registry::has_entry("unix:/run/x.sock"));
	EXPECT_TRUE(grpc_channel_registry::has_entry("unix:///run/x.sock"));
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
		EXPECT_TRUE(grpc_channel_registry::has_entry(c.target)) << c.target;
		EXPECT_EQ(fresh, grpc_channel_registry::find(c.target)) << c.target;
	}
}

TEST(grpc_channel_registry, missing_socket_still_gives_an_idle_channel)
{
	auto channel =
	    grpc_channel_registry::get_channel("unix:/nonexistent/dir/none.sock", nullptr);
	ASSERT_NE(nullptr, channel);
	EXPECT_EQ(GRPC_CHANNEL_IDLE, channel->GetState(false));
}

TEST(grpc_channel_registry, clients_of_several_threads_share_one_channel_per_target)
{
	constexpr int c_threads = 8;
	constexpr int c_targets = 200;
	std::vector<std::vector<std::shared_ptr<grpc::Channel>>> got(c_threads);
	std::vector<std::thread> threads;
	for(int t = 0; t < c_threads; ++t)
	{
		threads.emplace_back(
		    [t, &got]
		    {
			    for(int n = 0; n < c_targets; ++n)
			    {
				    got[t].push_back(grpc_channel_registry::get_channel(
				        "unix:/run/threads-" + std::to_string(n) + ".sock",
				        nullptr));
			    }
		    });
	}
	for(std::thread &thread : threads)
	{
		thread.join();
	}
	for(int n = 0; n < c_targets; ++n)
	{
		const std::string target = "unix:/run/threads-" + std::to_string(n) + ".sock";
		ASSERT_NE(nullptr, got[0][n]) << target;
		for(int t = 1; t < c_threads; ++t)
		{
			EXPECT_EQ(got[0][n], got[t][n]) << target << " thread " << t;
		}
		EXPECT_EQ(got[0][n], grpc_channel_registry::find(target)) << target;
	}
}
