#pragma once
// Declarations of the schema types the handler interfaces name, so that
// their users need not parse the generated headers; implementations include
// the generated header of each message they build or read.

namespace tavrixproto
{
enum message_type : int;
class metrics;
class policy_events;
class throttled_policy_events;
class comp_results;
class dirty_shutdown_report;
} // namespace tavrixproto

namespace tap
{
class AuditLog;
}

namespace secure
{
class Audit;
class K8SCommunicationSummary;
namespace profiling
{
class fingerprint;
}
} // namespace secure
