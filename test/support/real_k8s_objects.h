// Kubernetes objects as a real API server gives them (managed fields, owner
// references, volumes, probes, resources, conditions, init and app
// container statuses): pods of about 6 KB of JSON, for the tests and the
// benchmarks of the client's shaping.
#pragma once

#include <string>

namespace tvx_test
{
/** Pod i of a deployment's replicas; ten pods share a service's app label. */
inline std::string real_pod(int i, const std::string &phase = "Running")
{
	const std::string n = std::to_string(i);
	const std::string uid = "0f6f2a3e-5b1c-4c8e-9d7a-" + std::to_string(100000000000 + i);
	const std::string app = "svc-" + std::to_string(i / 10);
	std::string env;
	for(int k = 0; k < 12; ++k)
	{
		env += std::string(k == 0 ? "" : ",") + R"({"name":"SETTING_)" + std::to_string(k) +
		       R"(","value":"value-)" + std::to_string(k * 31 + i % 7) +
		       R"( \u00e9\u2603 \"q\""})";
	}
	std::string managers;
	for(const char *manager : {"kube-controller-manager", "kubectl-client-side-apply", "helm"})
	{
		managers +=
		    std::string(managers.empty() ? "" : ",") + R"({"manager":")" + manager +
		    R"(","operation":"Update","apiVersion":"v1","time":"2026-01-01T10:00:00Z",)"
		    R"("fieldsType":"FieldsV1","fieldsV1":{"f:metadata":{"f:generateName":{},)"
		    R"("f:labels":{".":{},"f:app":{},"f:pod-template-hash":{},"f:tier":{}},)"
		    R"("f:ownerReferences":{".":{},"k:{\"uid\":\"8a1d2c3b-0000-4000-8000-000000000001\"}":{}}},)"
		    R"("f:spec":{"f:containers":{"k:{\"name\":\"web\"}":{".":{},"f:env":{".":{},)"
		    R"("k:{\"name\":\"SETTING_0\"}":{".":{},"f:name":{},"f:value":{}}},"f:image":{},)"
		    R"("f:imagePullPolicy":{},"f:name":{},"f:ports":{".":{},)"
		    R"("k:{\"containerPort\":8080,\"protocol\":\"TCP\"}":{".":{},"f:containerPort":{},)"
		    R"("f:name":{},"f:protocol":{}}},"f:resources":{".":{},"f:limits":{".":{},"f:cpu":{},)"
		    R"("f:memory":{}}}}},"f:dnsPolicy":{},"f:enableServiceLinks":{},"f:restartPolicy":{}}}})";
	}
	return R"({"metadata":{"name":"web-6d4cf56db6-)" + n +
	       R"(","generateName":"web-6d4cf56db6-","namespace":"shop","uid":")" + uid +
	       R"(","resourceVersion":")" + std::to_string(48213 + i) +
	       R"(","creationTimestamp":"2026-01-01T10:00:00Z","labels":{"app":")" + app +
	       R"(","pod-template-hash":"6d4cf56db6","tier":"front","version":7},)"
	       R"("annotations":{"kubectl.kubernetes.io/restartedAt":"2026-01-01T09:59:00Z"},)"
	       R"("ownerReferences":[{"apiVersion":"apps/v1","kind":"ReplicaSet","name":"web-6d4cf56db6",)"
	       R"("uid":"8a1d2c3b-0000-4000-8000-000000000001","controller":true,"blockOwnerDeletion":true}],)"
	       R"("managedFields":[)" +
	       managers +
	       R"(,{"manager":"kubelet","operation":"Update","apiVersion":"v1","time":"2026-01-01T10:00:05Z",)"
	       R"("fieldsType":"FieldsV1","subresource":"status","fieldsV1":{"f:status":{"f:conditions":)"
	       R"({"k:{\"type\":\"Ready\"}":{".":{},"f:status":{}}},"f:podIP":{}}}}]},)"
	       R"("spec":{"volumes":[{"name":"kube-api-access-x7k2p","projected":{"sources":[{"serviceAccountToken":)"
	       R"({"expirationSeconds":3607,"path":"token"}},{"configMap":{"name":"kube-root-ca.crt","items":)"
	       R"([{"key":"ca.crt","path":"ca.crt"}]}}],"defaultMode":420}},{"name":"data","emptyDir":{}}],)"
	       R"("initContainers":[{"name":"init","image":"busybox:1.36","command":["sh","-c","true"]}],)"
	       R"("containers":[{"name":"web","image":"registry.example.com/web:1.4.2","ports":[)"
	       R"({"name":"http","containerPort":8080,"protocol":"TCP"},{"name":"metrics","containerPort":9090,)"
	       R"("protocol":"TCP"}],"env":[)" +
	       env +
	       R"(],"resources":{"limits":{"cpu":"500m","memory":"256Mi"},"requests":{"cpu":0.25,"memory":"128Mi"}},)"
	       R"("readinessProbe":{"httpGet":{"path":"/healthz","port":"http"},"periodSeconds":10}},)"
	       R"({"name":"sidecar","image":"registry.example.com/proxy:2.0","ports":[{"containerPort":15001}]}],)"
	       R"("restartPolicy":"Always","terminationGracePeriodSeconds":30,"nodeName":"node-)" +
	       std::to_string(i % 50) +
	       R"(","serviceAccountName":"default","priority":0,"tolerations":[{"key":"node.kubernetes.io/not-ready",)"
	       R"("operator":"Exists","effect":"NoExecute","tolerationSeconds":300}]},)"
	       R"("status":{"phase":")" +
	       phase +
	       R"(","conditions":[{"type":"Ready","status":"True","lastProbeTime":null,)"
	       R"("lastTransitionTime":"2026-01-01T10:00:05Z"}],"hostIP":"10.0.)" +
	       std::to_string(i % 50) + R"(.7","podIP":"10.244.)" + std::to_string(i / 250) + "." +
	       std::to_string(i % 250) +
	       R"(","podIPs":[{"ip":"10.244.3.17"}],"startTime":"2026-01-01T10:00:00Z",)"
	       R"("initContainerStatuses":[{"name":"init","state":{"terminated":{"exitCode":0,"reason":"Completed"}},)"
	       R"("ready":true,"restartCount":0,"image":"busybox:1.36","containerID":"containerd://)" +
	       std::string(64, 'b') +
	       R"("}],"containerStatuses":[{"name":"web","state":{"running":{"startedAt":"2026-01-01T10:00:04Z"}},)"
	       R"("ready":true,"restartCount":3,"image":"registry.example.com/web:1.4.2","imageID":"sha256:)" +
	       std::string(64, 'c') + R"(","containerID":"containerd://)" + std::string(64, 'd') +
	       R"(","started":true},{"name":"sidecar","ready":false,"restartCount":2.0,)"
	       R"("containerID":"docker://)" +
	       std::string(64, 'e') + R"("}],"qosClass":"Burstable"}})";
}

/** A list of kind ("Pod", ...) holding items, as one page of the API server's. */
inline std::string real_list(const std::string &kind, const std::string &items)
{
	return R"({"kind":")" + kind +
	       R"(List","apiVersion":"v1","metadata":{"resourceVersion":"48213","continue":""},"items":[)" +
	       items + "]}";
}
} // namespace tvx_test
