// Receives compliance results as statsd lines. Never deleted through this
// interface.
#pragma once

#include <google/protobuf/repeated_field.h>

#include <string>

namespace tvagent
{
class compliance_statsd_destination
{
public:
	virtual void send_compliance_statsd(
	    const google::protobuf::RepeatedPtrField<std::string> &statsd_lines) = 0;

protected:
	~compliance_statsd_destination() = default;
};
} // namespace tvagent
