// Makers of messages of any type behind the Message interface, so one case
// table can hold messages of different types: one filled by a function, or
// a maker of an empty one.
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

template <typename T> std::function<std::unique_ptr<google::protobuf::Message>()> of()
{
	return [] { return std::make_unique<T>(); };
}
