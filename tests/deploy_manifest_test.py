"""The Kubernetes manifest, the environment file and the systemd unit say what
the fleet guide promises, and the built miner refuses the payout address they
ship.

    python3 deploy_manifest_test.py DAEMONSET_YAML UNIT --env-file MINER_ENV
        --miner MINER [--miner-emulator=EMULATOR] [--pool-host HOST]
"""
import argparse
import collections
import ipaddress
import os
import re
import signal
import subprocess
import sys
import unittest
import urllib.parse

import yaml

# The miner's measured peak for the largest work reply it accepts (64 MiB),
# rounded up: scripts/bench_memory.py.
PEAK_BYTES = 100 * 1000 * 1000
# An orderly stop with a block on its way: 5 s for the block, 2 s for queued
# shares, 1 s for the last lines, with room to spare.
ORDERLY_STOP_SECONDS = 5 + 2 + 1
# The architectures that `scripts/image --arch all` puts behind the one image reference.
IMAGE_ARCHITECTURES = {"amd64", "arm64"}
# The miner's own descriptors at their measured peak: eight share requests,
# the other pool requests and 32 status API connections at once.
PEAK_DESCRIPTORS = 71
# What an unedited deployment pays to: nobody, because the miner refuses it.
PLACEHOLDER_ADDRESS = "REPLACE-WITH-YOUR-PAYOUT-ADDRESS"
# What the miner takes as an address: 64 hex digits, or 72 with checksum.
ADDRESS = re.compile(r"[0-9a-fA-F]{64}(?:[0-9a-fA-F]{8})?")
# The miner asks its pool on this port whatever the pool URL says.
POOL_PORT = 8090
# The cluster autoscaler's default cutoff: pods of a lower priority never make
# it add a node nor keep one.
AUTOSCALER_EXPENDABLE_BELOW = -10
# A refusing miner ends within a second even under qemu-user; one that runs
# on is stopped by then, so that the test never hangs.
MINER_TIMEOUT_SECONDS = 20

ARGS = None


def quantity_bytes(text):
    units = {"Ki": 1024, "Mi": 1024 ** 2, "Gi": 1024 ** 3, "K": 1024, "M": 1024 ** 2,
             "G": 1024 ** 3}
    number, unit = re.fullmatch(r"(\d+)([KMG]i?)?", text).groups()
    return int(number) * units.get(unit or "", 1)


def millicpus(text):
    text = str(text)
    if text.endswith("m"):
        return int(text[:-1])
    return round(float(text) * 1000)


def load_manifest(path):
    with open(path) as f:
        return [d for d in yaml.safe_load_all(f) if d]


def of_kind(documents, kind):
    return [d for d in documents if d["kind"] == kind]


def only(documents, kind):
    (document,) = of_kind(documents, kind)
    return document


def env_file_values(path):
    values = collections.defaultdict(list)
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, value = line.partition("=")
                values[name].append(value)
    return values


def selects(selector, labels):
    # matchExpressions would need an evaluator; the manifest uses labels only.
    assert set(selector) <= {"matchLabels"}, selector
    return selector.get("matchLabels", {}).items() <= labels.items()


def policy_types(policy):
    rules = policy["spec"]
    # The API server's default when policyTypes is left out.
    return rules.get("policyTypes") or ["Ingress"] + (["Egress"] if "egress" in rules else [])


def peer_key(peer):
    """One egress destination, as a comparable value."""
    if "ipBlock" in peer:
        assert set(peer) == {"ipBlock"}, peer
        return ("ipBlock", peer["ipBlock"]["cidr"], tuple(peer["ipBlock"].get("except", ())))
    for selector in ("namespaceSelector", "podSelector"):
        if selector in peer:
            assert set(peer[selector]) <= {"matchLabels"}, peer
    namespaces = peer.get("namespaceSelector")
    pods = peer.get("podSelector")
    return ("pods",
            None if namespaces is None else frozenset(namespaces.get("matchLabels", {}).items()),
            None if pods is None else frozenset(pods.get("matchLabels", {}).items()))


class Manifest(unittest.TestCase):
    def setUp(self):
        self.documents = load_manifest(ARGS.daemonset)
        self.config = only(self.documents, "ConfigMap")
        self.daemonset = only(self.documents, "DaemonSet")
        self.pod = self.daemonset["spec"]["template"]["spec"]
        self.labels = self.daemonset["spec"]["template"]["metadata"]["labels"]
        (self.container,) = self.pod["containers"]

    def test_documents(self):
        kinds = collections.Counter(d["kind"] for d in self.documents)
        self.assertEqual(kinds, {"ConfigMap": 1, "PriorityClass": 1, "DaemonSet": 1,
                                 "NetworkPolicy": 2})

    def test_daemonset(self):
        config = self.config
        assert {"pool-url", "address"} <= set(config["data"]), config["data"]

        daemonset = self.daemonset
        assert daemonset["apiVersion"] == "apps/v1"
        spec = daemonset["spec"]
        labels = self.labels
        assert spec["selector"]["matchLabels"].items() <= labels.items()
        container = self.container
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

        pod = self.pod
        assert pod["securityContext"]["seccompProfile"]["type"] == "RuntimeDefault"
        # Scheduled exactly where the multi-architecture image has a build.
        assert "nodeSelector" not in pod, pod.get("nodeSelector")
        (term,) = pod["affinity"]["nodeAffinity"]["requiredDuringSchedulingIgnoredDuringExecution"][
            "nodeSelectorTerms"]
        requirements = {e["key"]: (e["operator"], set(e["values"]))
                        for e in term["matchExpressions"]}
        assert requirements == {
            "kubernetes.io/arch": ("In", IMAGE_ARCHITECTURES),
            "kubernetes.io/os": ("In", {"linux"}),
        }, requirements
        assert pod["terminationGracePeriodSeconds"] >= ORDERLY_STOP_SECONDS
        assert not container["image"].startswith("registry.example.invalid"), container["image"]

    def test_metrics_ingress(self):
        # Only the scraping Prometheus reaches the status API, and only its port.
        (policy,) = [p for p in of_kind(self.documents, "NetworkPolicy")
                     if "Ingress" in policy_types(p)]
        assert policy["apiVersion"] == "networking.k8s.io/v1"
        assert policy["metadata"]["namespace"] == self.daemonset["metadata"]["namespace"]
        assert policy["spec"]["podSelector"]["matchLabels"].items() <= self.labels.items()
        assert policy["spec"]["policyTypes"] == ["Ingress"], policy["spec"]
        (rule,) = policy["spec"]["ingress"]
        assert rule["ports"] == [{"port": "metrics", "protocol": "TCP"}], rule["ports"]
        (source,) = rule["from"]
        assert source["podSelector"]["matchLabels"], "some pods, not every pod"
        assert source["namespaceSelector"]["matchLabels"], "one namespace, not every namespace"

    def test_low_priority_that_never_preempts(self):
        name = self.pod.get("priorityClassName")
        self.assertTrue(name, "the pod names no PriorityClass")
        # A fixed priority would override the class.
        self.assertNotIn("priority", self.pod)
        classes = {c["metadata"]["name"]: c for c in of_kind(self.documents, "PriorityClass")}
        self.assertIn(name, classes, "the PriorityClass the pod names is not shipped with it")
        priority = classes[name]
        self.assertEqual(priority["apiVersion"], "scheduling.k8s.io/v1")
        self.assertNotIn("namespace", priority["metadata"], "PriorityClasses are cluster-wide")
        self.assertEqual(priority.get("preemptionPolicy"), "Never")
        self.assertIs(priority.get("globalDefault"), False)
        # Below the pods with no class (0), and expendable to the autoscaler.
        self.assertLess(priority["value"], AUTOSCALER_EXPENDABLE_BELOW)

    def test_cpu_and_memory_requested_and_limited(self):
        resources = self.container["resources"]
        requests, limits = resources.get("requests", {}), resources.get("limits", {})
        for resource in ("cpu", "memory"):
            self.assertIn(resource, requests)
            self.assertIn(resource, limits)
        # --threads 0 makes one thread per whole CPU of the quota: a fraction
        # of one would go unused.
        limit = millicpus(limits["cpu"])
        self.assertGreaterEqual(limit, 1000, limits)
        self.assertEqual(limit % 1000, 0, limits)
        # A small request fits on a busy node and weighs little against the
        # node's own pods; the limit caps the miner.
        self.assertLess(millicpus(requests["cpu"]), limit, resources)
        self.assertLessEqual(quantity_bytes(requests["memory"]), quantity_bytes(limits["memory"]))

    def test_egress_only_to_pool_and_dns(self):
        pool_url = urllib.parse.urlsplit(self.config["data"]["pool-url"])
        pool_host = str(ipaddress.IPv4Address(pool_url.hostname))
        self.assertEqual(pool_url.port or POOL_PORT, POOL_PORT, "the miner asks only port 8090")
        namespace = self.daemonset["metadata"]["namespace"]
        # NetworkPolicies add up: what any of them lets out is let out.
        policies = [p for p in of_kind(self.documents, "NetworkPolicy")
                    if p["metadata"]["namespace"] == namespace
                    and selects(p["spec"]["podSelector"], self.labels)
                    and "Egress" in policy_types(p)]
        self.assertTrue(policies, "no NetworkPolicy restricts the miner's egress")
        allowed = set()
        for policy in policies:
            self.assertEqual(policy["apiVersion"], "networking.k8s.io/v1")
            for rule in policy["spec"].get("egress", []):
                # An empty list there means every destination or every port.
                self.assertTrue(rule.get("to"), rule)
                self.assertTrue(rule.get("ports"), rule)
                for peer in rule["to"]:
                    for port in rule["ports"]:
                        self.assertNotIn("endPort", port, rule)
                        allowed.add((peer_key(peer), port.get("protocol", "TCP"), port["port"]))
        kube_dns = ("pods", frozenset({("kubernetes.io/metadata.name", "kube-system")}),
                    frozenset({("k8s-app", "kube-dns")}))
        self.assertEqual(allowed, {
            (("ipBlock", pool_host + "/32", ()), "TCP", POOL_PORT),
            (kube_dns, "UDP", 53),
            (kube_dns, "TCP", 53),
        })


def shipped_addresses():
    """Where each deployment file ships its payout address, and the value."""
    config = only(load_manifest(ARGS.daemonset), "ConfigMap")
    (env_address,) = env_file_values(ARGS.env_file)["VARNHOLT_ADDRESS"]
    return [
        ("the ConfigMap's address", config["data"]["address"]),
        ("VARNHOLT_ADDRESS in " + os.path.basename(ARGS.env_file), env_address),
    ]


def run_miner(options):
    command = ([ARGS.miner_emulator] if ARGS.miner_emulator else []) + [ARGS.miner] + options
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=MINER_TIMEOUT_SECONDS)
        return process.returncode, stdout.decode(errors="replace"), stderr.decode(
            errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        stdout, stderr = process.communicate()
        raise AssertionError(
            f"the miner was still running after {MINER_TIMEOUT_SECONDS} s: it mined with it\n"
            f"stdout: {stdout.decode(errors='replace')[:2000]}\n"
            f"stderr: {stderr.decode(errors='replace')[:2000]}") from None
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


class PayoutPlaceholder(unittest.TestCase):
    def test_shipped_address_is_the_placeholder(self):
        for where, address in shipped_addresses():
            with self.subTest(where):
                self.assertEqual(address, PLACEHOLDER_ADDRESS)
                self.assertIsNone(ADDRESS.fullmatch(address),
                                  "an address the miner would mine to")

    def test_miner_refuses_it_before_mining(self):
        addresses = {PLACEHOLDER_ADDRESS} | {address for _, address in shipped_addresses()}
        for address in sorted(addresses):
            with self.subTest(address=address):
                status, stdout, stderr = run_miner(
                    ["--pool-url", "http://" + ARGS.pool_host, "--address", address])
                self.assertEqual(status, 1, f"stdout: {stdout}\nstderr: {stderr}")
                # Refused before its log starts: no banner, no job, no hash rate.
                self.assertEqual(stdout, "")
                first_line = stderr.splitlines()[0] if stderr else ""
                self.assertRegex(first_line, r"^Error: --address invalid: \S", stderr)


class Unit(unittest.TestCase):
    def test_unit(self):
        with open(ARGS.unit) as f:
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
    parser = argparse.ArgumentParser()
    parser.add_argument("daemonset")
    parser.add_argument("unit")
    parser.add_argument("--env-file", required=True)
    parser.add_argument("--miner", required=True)
    # Empty for a native build; qemu-user for a cross-built miner.
    parser.add_argument("--miner-emulator", default="")
    # The build's pool host: the miner checks the pool URL before the address.
    parser.add_argument("--pool-host", default="127.0.0.1")
    ARGS = parser.parse_args()
    unittest.main(argv=sys.argv[:1], verbosity=2)
