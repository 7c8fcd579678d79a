#pragma once

#include <cstdint>

/**
 * The agent's switchable features. The number indexes the feature table
 * and orders the registry.
 */
enum feature_name : uint32_t
{
	PROMETHEUS = 0,
	STATSD = 1,
	JMX = 2,
	APP_CHECKS = 3,
	CORVELL = 4,
	DRIVER = 5,
	SECURE = 6,
	COMMAND_LINE_CAPTURE = 7,
	BASELINER = 8,
	MEMDUMP = 9,
	SECURE_AUDIT = 10,
	FULL_SYSCALLS = 11,
	NETWORK_BREAKDOWN = 12,
	FILE_BREAKDOWN = 13,
	PROTOCOL_STATS = 14,
	HTTP_STATS = 15,
	MYSQL_STATS = 16,
	POSTGRES_STATS = 17,
	MONGODB_STATS = 18,
	FULL_MONITOR = 19,
	NETWORK_TOPOLOGY = 20,
	K8S_METADATA = 21,
	DRIFT_KILLER = 22,
	MONITOR = 23,
	LIVE_LOGS = 24,
	K8S_STATE_BE_PUSH = 25,
	FEATURE_COUNT = 26
};
