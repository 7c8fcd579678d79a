#pragma once

#include "protocol/protobuf_compression.h"
#include "protocol/protocol.h"

#include "security/schema_types.h"

#include <cstdint>
#include <memory>

/**
 * How the serializer thread turns a metrics sample into a collector buffer.
 * The buffer is returned, not queued: the serializer puts it on the
 * transmit queue itself. Never deleted through this interface.
 */
class uncompressed_sample_handler
{
public:
	/**
	 * Serialises the sample through the caller's compressor into a METRICS
	 * buffer carrying sample_value; an empty pointer when that fails.
	 */
	virtual std::shared_ptr<serialized_buffer>
	handle_uncompressed_sample(uint64_t ts_ns, std::shared_ptr<tavrixproto::metrics> &metrics,
	                           uint32_t sample_value,
	                           std::shared_ptr<protobuf_compressor> &compressor) = 0;

	/** Wall-clock nanoseconds of the last sample handed in; 0 before the first. */
	virtual uint64_t get_last_loop_ns() const = 0;

protected:
	~uncompressed_sample_handler() = default;
};
