// The peer of the cluster benchmark: client-go's shared informers for the
// eight kinds the project's client watches, over JSON, as a controller runs
// them. It reports on its standard output what the benchmark's driver reads
// from its own client too:
//
//	synced cpu_ms=<n> rss_kb=<n>
//	    once every informer has listed its kind (CPU since the informers were
//	    made; peak resident set of the process)
//	churned cpu_ms=<n> events=<n>
//	    after the input line "churn <namespace> <pod> <uid> <value>": CPU and
//	    update events from that line until the pod's label "churn" holds the
//	    value (the driver's last update of the round)
//
// It ends when its standard input ends, at any point.
package main

import (
	"bufio"
	"flag"
	"fmt"
	"io/ioutil"
	"os"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"syscall"
	"time"

	corev1 "k8s.io/api/core/v1"
	"k8s.io/client-go/informers"
	"k8s.io/client-go/kubernetes"
	"k8s.io/client-go/rest"
	"k8s.io/client-go/tools/cache"
)

func cpuMs() int64 {
	var usage syscall.Rusage
	if err := syscall.Getrusage(syscall.RUSAGE_SELF, &usage); err != nil {
		return -1
	}
	return (usage.Utime.Nano() + usage.Stime.Nano()) / int64(time.Millisecond)
}

// The peak resident set of this program's image: getrusage's figure would
// hold the driver's own from before the exec.
func peakRssKb() int64 {
	status, err := ioutil.ReadFile("/proc/self/status")
	if err != nil {
		return -1
	}
	for _, line := range strings.Split(string(status), "\n") {
		if fields := strings.Fields(line); len(fields) >= 2 && fields[0] == "VmHWM:" {
			kb, err := strconv.ParseInt(fields[1], 10, 64)
			if err == nil {
				return kb
			}
		}
	}
	return -1
}

// The pod whose label "churn" the churn's last update sets, and the signal
// that it arrived.
type churnTarget struct {
	sync.Mutex
	key   string
	value string
	done  chan struct{}
}

func (t *churnTarget) check(obj interface{}) {
	pod, ok := obj.(*corev1.Pod)
	if !ok {
		return
	}
	t.Lock()
	defer t.Unlock()
	if t.done != nil && pod.Namespace+"/"+pod.Name == t.key && pod.Labels["churn"] == t.value {
		close(t.done)
		t.done = nil
	}
}

func main() {
	server := flag.String("server", "", "the API server's URL")
	caFile := flag.String("ca", "", "the CA certificate the server's certificate is checked with")
	tokenFile := flag.String("token-file", "", "the file holding the bearer token")
	flag.Parse()
	token, err := ioutil.ReadFile(*tokenFile)
	if err != nil {
		fmt.Fprintln(os.Stderr, "informers:", err)
		os.Exit(2)
	}
	config := &rest.Config{
		Host:            *server,
		BearerToken:     strings.TrimSpace(string(token)),
		TLSClientConfig: rest.TLSClientConfig{CAFile: *caFile},
		ContentConfig: rest.ContentConfig{
			ContentType:        "application/json",
			AcceptContentTypes: "application/json",
		},
	}

	start := cpuMs()
	client, err := kubernetes.NewForConfig(config)
	if err != nil {
		fmt.Fprintln(os.Stderr, "informers:", err)
		os.Exit(2)
	}
	factory := informers.NewSharedInformerFactory(client, 0)
	kinds := []cache.SharedIndexInformer{
		factory.Core().V1().Nodes().Informer(),
		factory.Core().V1().Namespaces().Informer(),
		factory.Core().V1().Pods().Informer(),
		factory.Core().V1().ReplicationControllers().Informer(),
		factory.Core().V1().Services().Informer(),
		factory.Apps().V1().ReplicaSets().Informer(),
		factory.Apps().V1().DaemonSets().Informer(),
		factory.Apps().V1().Deployments().Informer(),
	}
	var updates int64
	target := &churnTarget{}
	for _, informer := range kinds {
		informer.AddEventHandler(cache.ResourceEventHandlerFuncs{
			UpdateFunc: func(_, obj interface{}) {
				atomic.AddInt64(&updates, 1)
				target.check(obj)
			},
		})
	}
	// The driver's lines; its input's end ends the program at any point.
	lines := make(chan string)
	go func() {
		input := bufio.NewScanner(os.Stdin)
		for input.Scan() {
			lines <- input.Text()
		}
		os.Exit(0)
	}()
	stop := make(chan struct{})
	factory.Start(stop)
	synced := make([]cache.InformerSynced, 0, len(kinds))
	for _, informer := range kinds {
		synced = append(synced, informer.HasSynced)
	}
	if !cache.WaitForCacheSync(stop, synced...) {
		fmt.Fprintln(os.Stderr, "informers: the caches did not sync")
		os.Exit(1)
	}
	fmt.Printf("synced cpu_ms=%d rss_kb=%d\n", cpuMs()-start, peakRssKb())

	for line := range lines {
		fields := strings.Fields(line)
		if len(fields) != 5 || fields[0] != "churn" {
			fmt.Fprintln(os.Stderr, "informers: not a churn line:", line)
			continue
		}
		done := make(chan struct{})
		target.Lock()
		target.key, target.value, target.done = fields[1]+"/"+fields[2], fields[4], done
		target.Unlock()
		from, seen := cpuMs(), atomic.LoadInt64(&updates)
		<-done
		fmt.Printf("churned cpu_ms=%d events=%d\n", cpuMs()-from, atomic.LoadInt64(&updates)-seen)
	}
}
