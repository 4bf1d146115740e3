"""The Kubernetes manifest and the systemd unit say what the fleet guide promises."""
import re
import sys
import yaml

# The miner's measured peak for the largest work reply it accepts (64 MiB),
# rounded up: scripts/bench_memory.py.
PEAK_BYTES = 100 * 1000 * 1000
# An orderly stop with a block submission in progress: three attempts of at
# most 40 s, the pauses between them, 2 s for queued shares.
ORDERLY_STOP_SECONDS = 3 * 40 + 1 + 2
# The architectures that `scripts/image --arch all` puts behind the one image reference.
IMAGE_ARCHITECTURES = {"amd64", "arm64"}
# The miner's own descriptors at their measured peak: eight share requests,
# the other pool requests and 32 status API connections at once.
PEAK_DESCRIPTORS = 71


def quantity_bytes(text):
    units = {"Ki": 1024, "Mi": 1024 ** 2, "Gi": 1024 ** 3, "K": 1024, "M": 1024 ** 2,
             "G": 1024 ** 3}
    number, unit = re.fullmatch(r"(\d+)([KMG]i?)?", text).groups()
    return int(number) * units.get(unit or "", 1)


def check_daemonset(path):
    with open(path) as f:
        documents = [d for d in yaml.safe_load_all(f) if d]
    kinds = {d["kind"]: d for d in documents}
    assert set(kinds) == {"ConfigMap", "DaemonSet", "NetworkPolicy"}, kinds.keys()
    config = kinds["ConfigMap"]
    assert {"pool-url", "address"} <= set(config["data"]), config["data"]

    daemonset = kinds["DaemonSet"]
    assert daemonset["apiVersion"] == "apps/v1"
    spec = daemonset["spec"]
    labels = spec["template"]["metadata"]["labels"]
    assert spec["selector"]["matchLabels"].items() <= labels.items()
    (container,) = spec["template"]["spec"]["containers"]
    args = container["args"]
    options = dict(zip(args[::2], args[1::2]))
    assert options["--worker"] == "$(NODE_NAME)", args
    assert options["--threads"] == "0", args
    assert options["--pool-url"] == "$(VARNHOLT_POOL_URL)", args
    assert options["--address"] == "$(VARNHOLT_ADDRESS)", args
    env = {e["name"]: e for e in container["env"]}
    assert env["NODE_NAME"]["valueFrom"]["fieldRef"]["fieldPath"] == "spec.nodeName"
    for name in ("VARNHOLT_POOL_URL", "VARNHOLT_ADDRESS"):
        assert env[name]["valueFrom"]["configMapKeyRef"]["name"] == config["metadata"]["name"]
    limits = container["resources"]["limits"]
    assert "cpu" in limits and "memory" in limits, limits
    assert quantity_bytes(limits["memory"]) >= PEAK_BYTES, limits
    assert container["securityContext"]["allowPrivilegeEscalation"] is False

    # The status API on a named port, probed and scraped there.
    assert options["--api-listen"] == "0.0.0.0:9464", args
    (port,) = container["ports"]
    assert port["name"] == "metrics" and port["containerPort"] == 9464, port
    probe = container["livenessProbe"]
    assert probe["httpGet"] == {"path": "/healthz", "port": "metrics"}, probe
    # Unhealthy only after 60 s without progress; the probe gives a slow start
    # at least two minutes and fails a miner only after several misses.
    assert probe["initialDelaySeconds"] >= 60 and probe["failureThreshold"] >= 3, probe
    annotations = spec["template"]["metadata"]["annotations"]
    assert annotations["prometheus.io/scrape"] == "true"
    assert annotations["prometheus.io/port"] == str(port["containerPort"])
    assert annotations["prometheus.io/path"] == "/metrics"

    pod = spec["template"]["spec"]
    assert pod["securityContext"]["seccompProfile"]["type"] == "RuntimeDefault"
    # Scheduled exactly where the multi-architecture image has a build.
    assert "nodeSelector" not in pod, pod.get("nodeSelector")
    (term,) = pod["affinity"]["nodeAffinity"]["requiredDuringSchedulingIgnoredDuringExecution"][
        "nodeSelectorTerms"]
    requirements = {e["key"]: (e["operator"], set(e["values"])) for e in term["matchExpressions"]}
    assert requirements == {
        "kubernetes.io/arch": ("In", IMAGE_ARCHITECTURES),
        "kubernetes.io/os": ("In", {"linux"}),
    }, requirements
    assert pod["terminationGracePeriodSeconds"] >= ORDERLY_STOP_SECONDS
    assert not container["image"].startswith("registry.example.invalid"), container["image"]

    # Only the scraping Prometheus reaches the status API, and only its port.
    policy = kinds["NetworkPolicy"]
    assert policy["apiVersion"] == "networking.k8s.io/v1"
    assert policy["metadata"]["namespace"] == daemonset["metadata"]["namespace"]
    assert policy["spec"]["podSelector"]["matchLabels"].items() <= labels.items()
    assert policy["spec"]["policyTypes"] == ["Ingress"], policy["spec"]
    (rule,) = policy["spec"]["ingress"]
    assert rule["ports"] == [{"port": "metrics", "protocol": "TCP"}], rule["ports"]
    (source,) = rule["from"]
    assert source["podSelector"]["matchLabels"], "some pods, not every pod"
    assert source["namespaceSelector"]["matchLabels"], "one namespace, not every namespace"


def check_unit(path):
    with open(path) as f:
        lines = {line.strip() for line in f}
    for directive in (
        "Type=notify",
        "NotifyAccess=main",
        "DynamicUser=yes",
        "NoNewPrivileges=yes",
        "ProtectSystem=strict",
        "ProtectHome=yes",
        "PrivateTmp=yes",
        "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX",
        "SystemCallFilter=@system-service",
        "CapabilityBoundingSet=",
        "IPAddressDeny=any",
        "Restart=always",
        "RestartPreventExitStatus=1 2",
        "Environment=VARNHOLT_API_LISTEN=",
        "EnvironmentFile=/etc/varnholt/miner.env",
    ):
        assert directive in lines, directive
    # Set at build time: the pool host and loopback, nothing else.
    (allow,) = [l for l in lines if l.startswith("IPAddressAllow=")]
    assert "@" not in allow and allow.endswith(" localhost"), allow
    # The miner pings every WatchdogSec/2 while healthy; its health looks 60 s back.
    (watchdog,) = [l for l in lines if l.startswith("WatchdogSec=")]
    assert 2 <= int(watchdog.split("=")[1]) <= 60, watchdog
    (memory,) = [l for l in lines if l.startswith("MemoryMax=")]
    assert quantity_bytes(memory.split("=")[1]) >= PEAK_BYTES, memory
    (descriptors,) = [l for l in lines if l.startswith("LimitNOFILE=")]
    assert 2 * PEAK_DESCRIPTORS <= int(descriptors.split("=")[1]) <= 1024, descriptors
    (stop,) = [l for l in lines if l.startswith("TimeoutStopSec=")]
    assert int(stop.split("=")[1]) >= ORDERLY_STOP_SECONDS, stop
    # The mining threads take the idle class themselves; the whole service in
    # it would slow the status API and the watchdog pings as well.
    assert not any(l.startswith("CPUSchedulingPolicy=") for l in lines)
    exec_start = next(l for l in lines if l.startswith("ExecStart="))
    assert "--worker %i" in exec_start, exec_start
    assert "--api-listen ${VARNHOLT_API_LISTEN}" in exec_start, exec_start


if __name__ == "__main__":
    check_daemonset(sys.argv[1])
    check_unit(sys.argv[2])
    print("deploy files: ok")
