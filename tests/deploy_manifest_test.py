"""The Kubernetes manifest and the systemd unit say what the fleet guide promises."""
import sys
import yaml


def check_daemonset(path):
    with open(path) as f:
        documents = [d for d in yaml.safe_load_all(f) if d]
    kinds = {d["kind"]: d for d in documents}
    assert set(kinds) == {"ConfigMap", "DaemonSet"}, kinds.keys()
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
    assert container["securityContext"]["allowPrivilegeEscalation"] is False


def check_unit(path):
    with open(path) as f:
        lines = {line.strip() for line in f}
    for directive in (
        "DynamicUser=yes",
        "NoNewPrivileges=yes",
        "ProtectSystem=strict",
        "ProtectHome=yes",
        "PrivateTmp=yes",
        "RestrictAddressFamilies=AF_INET AF_INET6",
        "Nice=19",
        "CPUSchedulingPolicy=idle",
        "Restart=always",
        "EnvironmentFile=/etc/varnholt/miner.env",
    ):
        assert directive in lines, directive
    exec_start = next(l for l in lines if l.startswith("ExecStart="))
    assert "--worker %i" in exec_start, exec_start


if __name__ == "__main__":
    check_daemonset(sys.argv[1])
    check_unit(sys.argv[2])
    print("deploy files: ok")
