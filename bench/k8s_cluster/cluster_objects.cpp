/*
 * Builds the JSON bodies and names of the cluster's objects by joining raw string pieces around
 * computed values. Nothing is stored between calls: names, hashes, times and addresses are
 * recomputed from an object's index, so documents built separately still refer to each other
 * correctly. The only values from outside are the owner uids, which the caller passes in. Pod
 * documents share pod_spec with the deployment and replica set templates, while the status
 * builders repeat its versions and must be kept in step with it. Text is inserted without JSON
 * escaping, so names and values must not contain quotes or backslashes.
 */
#include "cluster_objects.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tvx_bench::k8s_cluster
{
namespace
{
// Stable hex digits for an object: the same cluster at every run.
std::string hex(uint64_t seed, size_t digits)
{
	// Each round scrambles the 64-bit state and emits its low four bits. Overflow of the unsigned
	// products wraps, which is well defined. A shorter result is a prefix of a longer one from the
	// same seed, so the seed alone tells two identifiers apart, not the length.
	static const char c_digits[] = "0123456789abcdef";
	std::string out;
	uint64_t x = seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull;
	while(out.size() < digits)
	{
		x ^= x >> 33;
		x *= 0xff51afd7ed558ccdull;
		x ^= x >> 29;
		out += c_digits[x & 15];
	}
	return out;
}

// Lower-case letters and digits, as the names a controller generates.
std::string suffix(uint64_t seed)
{
	// The modulus 27 below is the number of characters here without the terminating null; a change
	// to this alphabet must change it too.
	static const char c_chars[] = "bcdfghjklmnpqrstvwxz2456789";
	std::string out;
	uint64_t x = seed * 0xc2b2ae3d27d4eb4full + 1;
	// Five characters are enough because a suffix only has to differ among the pods of one replica
	// set, whose name comes before it.
	for(int i = 0; i < 5; i++)
	{
		x ^= x >> 31;
		x *= 0x94d049bb133111ebull;
		out += c_chars[(x >> 7) % 27];
	}
	return out;
}

std::string q(const std::string &text)
{
	return "\"" + text + "\"";
}

std::string n(long value)
{
	return std::to_string(value);
}

// Teams repeat after 37, so app 40 belongs to team-3.
std::string team_of(int app)
{
	return "team-" + n(app % 37);
}

// The result has no tag or digest; callers append either a colon and the version or an @sha256
// digest.
std::string image_of(int app)
{
	return "registry.example.com/" + team_of(app) + "/" + app_name(app);
}

// The seed differs for each pair of app and revision as long as revision is 1 or 2: app 3 uses 7
// and 8, app 4 uses 9 and 10. A third revision of app 3 would take 9 and share app 4's hash, so
// more revisions need a larger factor.
std::string pod_template_hash(int app, int revision)
{
	return hex(static_cast<uint64_t>(app) * 2 + revision, 10);
}

// Turns a non-negative offset into a timestamp within one month. 100000 seconds is one day and
// 13600 seconds, which gives day 2 at 03:46:40. The day wraps after 28, so it stays valid for
// large offsets, but a larger offset can then give an earlier time.
std::string time_at(int seconds)
{
	const int day = 1 + (seconds / 86400) % 28;
	const int s = seconds % 86400;
	char text[32];
	snprintf(text, sizeof(text), "2026-12-%02dT%02d:%02d:%02dZ", day, s / 3600, s / 60 % 60,
	         s % 60);
	return text;
}

// Stores a reference to a field of the pod, not a value; the kubelet resolves it when it starts
// the container.
std::string field_env(const std::string &name, const std::string &path)
{
	return R"({"name":")" + name +
	       R"(","valueFrom":{"fieldRef":{"apiVersion":"v1","fieldPath":")" + path + R"("}}})";
}

std::string value_env(const std::string &name, const std::string &value)
{
	return R"({"name":")" + name + R"(","value":")" + value + R"("})";
}

// The port is written as a JSON string, so it has to be the name of a port that the container
// declares, such as http, and not a number.
std::string probe(const std::string &path, const std::string &port, int delay)
{
	return R"({"httpGet":{"path":")" + path + R"(","port":")" + port +
	       R"(","scheme":"HTTP"},"initialDelaySeconds":)" + n(delay) +
	       R"(,"timeoutSeconds":2,"periodSeconds":10,"successThreshold":1,"failureThreshold":3})";
}

// Returns a complete JSON object. The replica set, its template and its pods take their labels
// from here, which keeps them matching the replica set's selector on app and pod-template-hash.
std::string labels_of(int app, int revision)
{
	return R"({"app":")" + app_name(app) + R"(","pod-template-hash":")" +
	       pod_template_hash(app, revision) + R"(","team":")" + team_of(app) + R"("})";
}

// The pod template of an application's revision: two containers (the
// application, with its probe and mounts, and its proxy), their env, named
// ports and resources, and the pod's volumes.
std::string pod_spec(const cluster_shape &shape, int app, int revision, const std::string &node)
{
	// The service account takes this name and the config map takes it with -config added.
	const std::string name = app_name(app);
	const std::string ns = shape.namespace_of_app(app);
	// Used both for the volume and for its mount in the app container, which must agree. The seed
	// depends on app and revision only, so the pods of one app share the volume name.
	const std::string token_volume = "kube-api-access-" + suffix(app * 3 + revision);
	// App 12 at revision 2 gets 1.3.2. pod_status and node_status build the same string for
	// revision 2 on their own, so a change of scheme has to be made there as well.
	const std::string version = "1." + n(app % 9) + "." + n(revision);
	// Applications differ in their settings: none to two more variables.
	const std::string settings[] = {
	    value_env("DATABASE_URL", "postgres://db." + ns + ".svc.cluster.local:5432/" + name),
	    value_env("CACHE_TTL_SECONDS", n(60 + app % 600))};
	std::string extra_env;
	// The remainder is at most 2, the size of settings. App 3 adds nothing, app 4 the database
	// URL, app 5 the cache lifetime too. Each entry brings its leading comma because it follows
	// LOG_LEVEL in the list.
	for(int i = 0; i < app % 3; i++)
	{
		extra_env += "," + settings[i];
	}
	// The port names matter beyond this container: the liveness probe refers to http, and
	// service_document targets http and metrics. The metrics port number also appears in the pod's
	// scrape annotation.
	std::string app_container =
	    R"({"name":"app","image":")" + image_of(app) + ":" + version +
	    R"(","args":["--config=/etc/app/config.yaml","--listen=:8080"],)"
	    R"("ports":[{"name":"http","containerPort":8080,"protocol":"TCP"},)"
	    R"({"name":"metrics","containerPort":9102,"protocol":"TCP"}],"env":[)" +
	    field_env("POD_NAME", "metadata.name") + "," +
	    field_env("POD_NAMESPACE", "metadata.namespace") + "," +
	    field_env("POD_IP", "status.podIP") + "," + field_env("NODE_NAME", "spec.nodeName") +
	    "," + value_env("LOG_LEVEL", "info") + extra_env +
	    R"(],"resources":{"limits":{"cpu":"1","memory":"512Mi"},)"
	    R"("requests":{"cpu":"250m","memory":"256Mi"}},"volumeMounts":[)"
	    R"({"name":"config","readOnly":true,"mountPath":"/etc/app"},)"
	    R"({"name":")" +
	    token_volume +
	    R"(","readOnly":true,"mountPath":"/var/run/secrets/kubernetes.io/serviceaccount"}],)"
	    R"("livenessProbe":)" +
	    probe("/healthz", "http", 10) +
	    R"(,"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File",)"
	    R"("imagePullPolicy":"IfNotPresent","securityContext":{"runAsNonRoot":true}})";
	// Identical for every app and revision. Its image and version are repeated in pod_status.
	std::string proxy_container =
	    R"({"name":"proxy","image":"registry.example.com/mesh/proxy:1.18.3",)"
	    R"("args":["proxy","sidecar","--concurrency","2"],)"
	    R"("ports":[{"name":"proxy-admin","containerPort":15000,"protocol":"TCP"},)"
	    R"({"name":"proxy-health","containerPort":15021,"protocol":"TCP"}],"env":[)" +
	    field_env("POD_NAME", "metadata.name") + "," +
	    field_env("POD_NAMESPACE", "metadata.namespace") + "," +
	    field_env("INSTANCE_IP", "status.podIP") +
	    R"(],"resources":{"limits":{"cpu":"500m","memory":"256Mi"},)"
	    R"("requests":{"cpu":"50m","memory":"64Mi"}},)"
	    R"("terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File",)"
	    R"("imagePullPolicy":"IfNotPresent"})";
	// The volume names config and token_volume must match the volumeMounts of the app container,
	// or the server rejects the pod as invalid.
	std::string volumes =
	    R"([{"name":"config","configMap":{"name":")" + name +
	    R"(-config","defaultMode":420}},{"name":")" + token_volume +
	    R"(","projected":{"sources":[{"serviceAccountToken":{"expirationSeconds":3607,"path":"token"}},)"
	    R"({"configMap":{"name":"kube-root-ca.crt","items":[{"key":"ca.crt","path":"ca.crt"}]}},)"
	    R"({"downwardAPI":{"items":[{"path":"namespace","fieldRef":{"apiVersion":"v1",)"
	    R"("fieldPath":"metadata.namespace"}}]}}],"defaultMode":420}}])";
	// An empty node leaves nodeName out, as the deployment and replica set templates need. For a
	// pod the node is filled in, so the pod counts as already placed and the scheduler does not
	// pick it up.
	return R"({"volumes":)" + volumes + R"(,"containers":[)" + app_container + "," +
	       proxy_container +
	       R"(],"restartPolicy":"Always","terminationGracePeriodSeconds":30,)"
	       R"("dnsPolicy":"ClusterFirst","serviceAccountName":")" +
	       name + R"(","serviceAccount":")" + name + "\"" +
	       (node.empty() ? "" : R"(,"nodeName":")" + node + "\"") +
	       R"(,"securityContext":{"fsGroup":10001},"schedulerName":"default-scheduler",)"
	       R"("tolerations":[{"key":"node.kubernetes.io/not-ready","operator":"Exists",)"
	       R"("effect":"NoExecute","tolerationSeconds":300},{"key":"node.kubernetes.io/unreachable",)"
	       R"("operator":"Exists","effect":"NoExecute","tolerationSeconds":300}],"priority":0,)"
	       R"("enableServiceLinks":true,"preemptionPolicy":"PreemptLowerPriority"})";
}

// The status is fixed to True, so this suits only conditions that hold for a running pod. The
// probe time is null.
std::string condition(const std::string &type, const std::string &at)
{
	return R"({"type":")" + type +
	       R"(","status":"True","lastProbeTime":null,"lastTransitionTime":")" + at + R"("})";
}

// The container is reported as running since the given time. The image digest and the container ID
// start from seed and seed + 7, so one container does not show the same digits for both.
std::string container_status(const std::string &name, const std::string &repository,
                             const std::string &tag, uint64_t seed, const std::string &at,
                             int restarts)
{
	return R"({"name":")" + name + R"(","state":{"running":{"startedAt":")" + at +
	       R"("}},"lastState":{},"ready":true,"restartCount":)" + n(restarts) +
	       R"(,"image":")" + repository + ":" + tag + R"(","imageID":")" + repository +
	       "@sha256:" + hex(seed, 64) + R"(","containerID":"containerd://)" +
	       hex(seed + 7, 64) + R"(","started":true})";
}

// Spreads the index over the last three octets, with base as the first. Index 70000 with base 100
// gives 100, 1, 17 and 112, since 70000 = 1 * 65536 + 17 * 256 + 112. Nodes use base 10 and pods
// base 100, which keeps the two ranges apart.
std::string address_of(int index, int base)
{
	return n(base) + "." + n(index / 65536 % 256) + "." + n(index / 256 % 256) + "." +
	       n(index % 256);
}
} // namespace

// For 6000 pods this gives 600 apps, 200 nodes, 120 namespaces and 24 controllers. The minimums
// take over for small counts: 100 pods would give 2 namespaces and no controllers, and get 5 and
// 2. They also keep nodes and namespaces above zero, which the remainders taken by them need.
cluster_shape::cluster_shape(int pod_count)
    : pods(pod_count), apps(std::max(1, pod_count / 10)), nodes(std::max(3, pod_count / 30)),
      namespaces(std::max(5, pod_count / 50)), controllers(std::max(2, pod_count / 250)),
      daemon_sets(6)
{
}

// Apps are dealt round the namespaces: with 120 of them, app 123 lands in ns-3. Request paths and
// the database URL in pod_spec both rely on this mapping.
std::string cluster_shape::namespace_of_app(int app) const
{
	return namespace_name(app % namespaces);
}

// Consecutive pods go to consecutive nodes, so an app's pods are spread out. With 200 nodes, pod
// 405 runs on node-5. pod_status repeats this remainder to find the host's address.
std::string cluster_shape::node_of_pod(int pod) const
{
	return "node-" + n(pod % nodes);
}

std::string namespace_name(int index)
{
	return "ns-" + n(index);
}

std::string app_name(int app)
{
	return "svc-" + n(app);
}

// The hash is recomputed from the arguments, so request paths, owner references and labels agree
// without the name being passed around.
std::string replica_set_name(int app, int revision)
{
	return app_name(app) + "-" + pod_template_hash(app, revision);
}

// Pods belong to the current replica set, hence the fixed revision 2. Pod 57 is one of app 5's,
// and its suffix comes from 57 itself, so the same pod has the same name when its status is
// written.
std::string pod_name(int pod)
{
	return replica_set_name(pod / 10, 2) + "-" + suffix(static_cast<uint64_t>(pod));
}

// The team is chosen by the namespace's index, not by the apps inside it.
std::string namespace_document(int index)
{
	return R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":")" +
	       namespace_name(index) + R"(","labels":{"team":")" + team_of(index) +
	       R"(","environment":"production"}}})";
}

// Carries metadata and spec only; capacity, conditions and addresses follow through node_status.
std::string node_document(int index)
{
	const std::string name = "node-" + n(index);
	return R"({"apiVersion":"v1","kind":"Node","metadata":{"name":")" + name +
	       R"(","labels":{"beta.kubernetes.io/arch":"amd64","beta.kubernetes.io/os":"linux",)"
	       R"("kubernetes.io/arch":"amd64","kubernetes.io/hostname":")" +
	       name +
	       R"(","kubernetes.io/os":"linux","node.kubernetes.io/instance-type":"m5.4xlarge",)"
	       R"("topology.kubernetes.io/region":"eu-west-1","topology.kubernetes.io/zone":"eu-west-1)" +
	       std::string(1, static_cast<char>('a' + index % 3)) +
	       R"("},"annotations":{"node.alpha.kubernetes.io/ttl":"0",)"
	       R"("volumes.kubernetes.io/controller-managed-attach-detach":"true"}},)"
	       R"("spec":{"podCIDR":"10.244.)" +
	       n(index % 256) + R"(.0/24","podCIDRs":["10.244.)" + n(index % 256) +
	       R"(.0/24"],"providerID":"aws:///eu-west-1a/i-0)" + hex(index, 16) + R"("}})";
}

std::string node_status(int index)
{
	// Heartbeats are 17 seconds apart from one node to the next.
	const std::string at = time_at(index * 17);
	std::string images;
	for(int k = 0; k < 24; k++)
	{
		// The 24 images of a node are distinct, because k * 7 reaches at most 161 and cannot wrap
		// round 997 to a repeat. Node 2 with k = 3 lists app 83. The list is not derived from the
		// pods on the node, and may name apps beyond the shape's count.
		const int app = (index * 31 + k * 7) % 997;
		// Each image has two names, by digest and by tag. The digest is seeded by the app alone,
		// so nodes that list the same app show the same digest here.
		images += std::string(k == 0 ? "" : ",") + R"({"names":[")" + image_of(app) +
		          "@sha256:" + hex(static_cast<uint64_t>(app) * 5 + 1, 64) + R"(",")" +
		          image_of(app) + ":1." + n(app % 9) + R"(.2"],"sizeBytes":)" +
		          n(50000000 + app * 1013) + "}";
	}
	std::string conditions;
	const char *c_pressures[][3] = {
	    {"MemoryPressure", "KubeletHasSufficientMemory",
	     "kubelet has sufficient memory available"},
	    {"DiskPressure", "KubeletHasNoDiskPressure", "kubelet has no disk pressure"},
	    {"PIDPressure", "KubeletHasSufficientPID", "kubelet has sufficient PID available"}};
	// For the pressure conditions False is the healthy state, while for Ready it is True. Each
	// entry ends with a comma because Ready always follows.
	for(const auto &p : c_pressures)
	{
		conditions += R"({"type":")" + std::string(p[0]) +
		              R"(","status":"False","lastHeartbeatTime":")" + at +
		              R"(","lastTransitionTime":")" + at + R"(","reason":")" + p[1] +
		              R"(","message":")" + p[2] + R"("},)";
	}
	conditions += R"({"type":"Ready","status":"True","lastHeartbeatTime":")" + at +
	              R"(","lastTransitionTime":")" + at +
	              R"(","reason":"KubeletReady","message":"kubelet is posting ready status"})";
	// The internal address has to come from address_of with base 10, as pod_status reports the
	// same one as hostIP.
	return R"({"status":{"capacity":{"cpu":"16","ephemeral-storage":"104845292Ki",)"
	       R"("hugepages-1Gi":"0","hugepages-2Mi":"0","memory":"64756484Ki","pods":"110"},)"
	       R"("allocatable":{"cpu":"15890m","ephemeral-storage":"95551679124",)"
	       R"("hugepages-1Gi":"0","hugepages-2Mi":"0","memory":"63721732Ki","pods":"110"},)"
	       R"("conditions":[)" +
	       conditions + R"(],"addresses":[{"type":"InternalIP","address":")" +
	       address_of(index, 10) + R"("},{"type":"Hostname","address":"node-)" + n(index) +
	       R"("}],"daemonEndpoints":{"kubeletEndpoint":{"Port":10250}},"nodeInfo":{)"
	       R"("machineID":")" +
	       hex(index, 32) + R"(","systemUUID":")" + hex(index + 1, 32) + R"(","bootID":")" +
	       hex(index + 2, 32) +
	       R"(","kernelVersion":"5.10.0-26-cloud-amd64","osImage":"Debian GNU/Linux 11 bullseye",)"
	       R"("containerRuntimeVersion":"containerd://1.4.13","kubeletVersion":"v1.20.2",)"
	       R"("kubeProxyVersion":"v1.20.2","operatingSystem":"linux","architecture":"amd64"},)"
	       R"("images":[)" +
	       images + "]}}";
}

// The template is that of revision 2, matching the revision annotation, and leaves out the node.
// Its labels lack the pod-template-hash, which in Kubernetes the deployment controller adds to the
// replica sets it makes.
std::string deployment_document(const cluster_shape &shape, int app)
{
	return R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":")" +
	       app_name(app) + R"(","labels":{"app":")" + app_name(app) + R"(","team":")" +
	       team_of(app) +
	       R"("},"annotations":{"deployment.kubernetes.io/revision":"2"}},"spec":{"replicas":10,)"
	       R"("selector":{"matchLabels":{"app":")" +
	       app_name(app) +
	       R"("}},"strategy":{"type":"RollingUpdate","rollingUpdate":{"maxUnavailable":"25%",)"
	       R"("maxSurge":"25%"}},"revisionHistoryLimit":10,"progressDeadlineSeconds":600,)"
	       R"("template":{"metadata":{"labels":{"app":")" +
	       app_name(app) + R"("}},"spec":)" + pod_spec(shape, app, 2, "") + "}}}";
}

// Reports a finished rollout: the ten replicas requested in deployment_document are updated, ready
// and available, and the message names the revision 2 replica set. The backslashes in the raw
// string reach the JSON, where they escape the quotes round that name.
std::string deployment_status(int app)
{
	const std::string at = time_at(app * 13);
	return R"({"status":{"observedGeneration":2,"replicas":10,"updatedReplicas":10,)"
	       R"("readyReplicas":10,"availableReplicas":10,"conditions":[{"type":"Available",)"
	       R"("status":"True","lastUpdateTime":")" +
	       at + R"(","lastTransitionTime":")" + at +
	       R"(","reason":"MinimumReplicasAvailable","message":"Deployment has minimum availability."},)"
	       R"({"type":"Progressing","status":"True","lastUpdateTime":")" +
	       at + R"(","lastTransitionTime":")" + at +
	       R"(","reason":"NewReplicaSetAvailable","message":"ReplicaSet \")" +
	       replica_set_name(app, 2) + R"(\" has successfully progressed."}]}})";
}

// Revision 2 asks for ten replicas and revision 1 for none, as after a completed rollout. The
// maximum of 13 follows from the deployment's 25% surge: 2.5 of 10 pods rounds up to 3 extra.
// deployment_uid must be the one the server returned for this app's deployment.
std::string replica_set_document(const cluster_shape &shape, int app, int revision,
                                 const std::string &deployment_uid)
{
	return R"({"apiVersion":"apps/v1","kind":"ReplicaSet","metadata":{"name":")" +
	       replica_set_name(app, revision) + R"(","labels":)" + labels_of(app, revision) +
	       R"(,"annotations":{"deployment.kubernetes.io/desired-replicas":"10",)"
	       R"("deployment.kubernetes.io/max-replicas":"13","deployment.kubernetes.io/revision":")" +
	       n(revision) +
	       R"("},"ownerReferences":[{"apiVersion":"apps/v1","kind":"Deployment","name":")" +
	       app_name(app) + R"(","uid":")" + deployment_uid +
	       R"(","controller":true,"blockOwnerDeletion":true}]},"spec":{"replicas":)" +
	       n(revision == 2 ? 10 : 0) + R"(,"selector":{"matchLabels":{"app":")" +
	       app_name(app) + R"(","pod-template-hash":")" + pod_template_hash(app, revision) +
	       R"("}},"template":{"metadata":{"labels":)" + labels_of(app, revision) +
	       R"(},"spec":)" + pod_spec(shape, app, revision, "") + "}}}";
}

// The counts must equal the replicas in replica_set_document, so that the set looks settled. No
// app is needed, as the body is the same for each.
std::string replica_set_status(int revision)
{
	const int replicas = revision == 2 ? 10 : 0;
	return R"({"status":{"replicas":)" + n(replicas) + R"(,"fullyLabeledReplicas":)" +
	       n(replicas) + R"(,"readyReplicas":)" + n(replicas) + R"(,"availableReplicas":)" +
	       n(replicas) + R"(,"observedGeneration":1}})";
}

std::string daemon_set_document(int index)
{
	static const char *const c_names[] = {"kube-proxy", "cni-node",    "node-exporter",
	                                      "fluent-bit", "csi-node",    "mesh-cni",
	                                      "gpu-plugin", "local-volume"};
	// The first eight take the plain names, and later ones add their index to stay unique: index 9
	// becomes cni-node-9. Both uses of 8 are the length of c_names.
	const std::string name = c_names[index % 8] + std::string(index < 8 ? "" : "-" + n(index));
	// The pods would use the host's network, where ports are shared by everything on the node, so
	// each set gets its own metrics port: 9100 for index 0, 9105 for index 5.
	return R"({"apiVersion":"apps/v1","kind":"DaemonSet","metadata":{"name":")" + name +
	       R"(","namespace":"kube-system","labels":{"k8s-app":")" + name +
	       R"("}},"spec":{"selector":{"matchLabels":{"k8s-app":")" + name +
	       R"("}},"template":{"metadata":{"labels":{"k8s-app":")" + name +
	       R"("}},"spec":{"hostNetwork":true,"containers":[{"name":")" + name +
	       R"(","image":"registry.example.com/system/)" + name +
	       R"(:1.20.2","ports":[{"name":"metrics","containerPort":)" + n(9100 + index) +
	       R"(,"protocol":"TCP"}],"resources":{"requests":{"cpu":"100m","memory":"64Mi"}}}]}}}})";
}

// Zero replicas means the controller is satisfied without pods. The selector and the template's
// label use the same name, since the server refuses a controller whose selector does not match its
// template.
std::string controller_document(int index)
{
	const std::string name = "legacy-" + n(index);
	return R"({"apiVersion":"v1","kind":"ReplicationController","metadata":{"name":")" + name +
	       R"(","labels":{"app":")" + name + R"("}},"spec":{"replicas":0,"selector":{"app":")" +
	       name + R"("},"template":{"metadata":{"labels":{"app":")" + name +
	       R"("}},"spec":{"containers":[{"name":"web","image":"registry.example.com/legacy/web:0.9",)"
	       R"("ports":[{"name":"http","containerPort":80,"protocol":"TCP"}]}]}}}})";
}

// Name, labels and owner reference all point to the revision 2 replica set of app pod / 10, and
// replica_set_uid must be that set's uid. Unlike the templates, the spec names the pod's node.
std::string pod_document(const cluster_shape &shape, int pod, const std::string &replica_set_uid)
{
	const int app = pod / 10;
	return R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":")" + pod_name(pod) +
	       R"(","generateName":")" + replica_set_name(app, 2) + R"(-","labels":)" +
	       labels_of(app, 2) +
	       R"(,"annotations":{"prometheus.io/scrape":"true","prometheus.io/port":"9102",)"
	       R"("prometheus.io/path":"/metrics"},"ownerReferences":[{"apiVersion":"apps/v1","kind":"ReplicaSet","name":")" +
	       replica_set_name(app, 2) + R"(","uid":")" + replica_set_uid +
	       R"(","controller":true,"blockOwnerDeletion":true}]},"spec":)" +
	       pod_spec(shape, app, 2, shape.node_of_pod(pod)) + "}";
}

std::string pod_status(const cluster_shape &shape, int pod)
{
	const int app = pod / 10;
	const std::string at = time_at(pod * 3);
	const std::string ip = address_of(pod, 100);
	// Must equal the tag that pod_spec gives the app container at revision 2.
	const std::string version = "1." + n(app % 9) + ".2";
	const int node = pod % shape.nodes;
	// The four conditions, the start time and both containers share one timestamp. Burstable fits
	// pod_spec, where the containers request less than their limits.
	return R"({"status":{"phase":"Running","conditions":[)" + condition("Initialized", at) +
	       "," + condition("Ready", at) + "," + condition("ContainersReady", at) + "," +
	       condition("PodScheduled", at) + R"(],"hostIP":")" + address_of(node, 10) +
	       R"(","podIP":")" + ip + R"(","podIPs":[{"ip":")" + ip + R"("}],"startTime":")" + at +
	       R"(","containerStatuses":[)" +
	       container_status("app", image_of(app), version, static_cast<uint64_t>(pod) * 2, at,
	                        pod % 7 == 0 ? 1 : 0) +
	       "," +
	       container_status("proxy", "registry.example.com/mesh/proxy", "1.18.3",
	                        static_cast<uint64_t>(pod) * 2 + 1, at, 0) +
	       R"(],"qosClass":"Burstable"}})";
}

// The selector uses the app label alone, so it would match pods of either revision. Target ports
// are names resolved in each pod: http leads from port 80 to container port 8080.
std::string service_document(int app)
{
	return R"({"apiVersion":"v1","kind":"Service","metadata":{"name":")" + app_name(app) +
	       R"(","labels":{"app":")" + app_name(app) + R"(","team":")" + team_of(app) +
	       R"("},"annotations":{"prometheus.io/scrape":"true"}},"spec":{"selector":{"app":")" +
	       app_name(app) +
	       R"("},"ports":[{"name":"http","protocol":"TCP","port":80,"targetPort":"http"},)"
	       R"({"name":"metrics","protocol":"TCP","port":9102,"targetPort":"metrics"}],)"
	       R"("type":"ClusterIP","sessionAffinity":"None"}})";
}

} // namespace tvx_bench::k8s_cluster
