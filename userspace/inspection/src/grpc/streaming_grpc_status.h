#pragma once

namespace streaming_grpc
{
/** What a server-streaming call hands its owner's callback. */
enum Status
{
	OK = 0,       // a message arrived; the response holds it
	ERROR = 1,    // the call failed before a message arrived
	SHUTDOWN = 2, // the stream ended or was cancelled
};
} // namespace streaming_grpc
