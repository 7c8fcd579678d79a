#pragma once

/** Format of exported Kubernetes state; the analyzer declares its settings. */
enum class k8s_export_format
{
	dedicated = 0,
	generic = 1
};
