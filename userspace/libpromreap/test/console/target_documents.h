// The targets document of the scraping companion's web API that the console
// tests read: two pools out of name order, a target that is down, one
// without health and one without a URL.
#pragma once

const char *const c_targets = R"({"activeTargets": [
  {"scrapePool": "zeta", "scrapeUrl": "http://a:1/metrics", "health": "up", "lastError": "old",
   "discoveredLabels": {"__meta_kubernetes_pod_name": "pod-a"}},
  {"scrapePool": "zeta", "scrapeUrl": "http://b:1/metrics", "health": "down", "lastError": "refused"},
  {"scrapePool": "alpha", "scrapeUrl": "http://c:1/metrics", "health": "up"},
  {"scrapeUrl": "http://nohealth:1/"},
  {"health": "up"}
]})";
