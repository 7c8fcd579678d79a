// A message of type T as the given function fills it, so one table can hold
// cases of different message types.
#pragma once

#include <google/protobuf/message.h>

#include <functional>
#include <memory>

template <typename T> std::unique_ptr<google::protobuf::Message> make(std::function<void(T &)> fill)
{
	auto message = std::make_unique<T>();
	fill(*message);
	return message;
}
