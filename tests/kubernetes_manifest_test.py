#!/usr/bin/env python3
"""docs/kubernetes-world.yaml, docs/kubernetes-check.yaml and docs/Containerfile
read as Kubernetes and a container build would: every object against the
API's schema (the npm package kubernetes-models, which scripts/install-deps.sh
--test installs in tests/schema; no cluster, no download), the fields an
Indexed Job of shards needs, agreeing with one another, its pod failure
policy applied to each exit status, the check's Job on the same claim, and
the pod's command run through a shell with the index set.

    python3 tests/kubernetes_manifest_test.py docs/kubernetes-world.yaml docs/Containerfile docs/kubernetes-check.yaml
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import yaml
except ImportError:
    print("kubernetes_manifest_test: no PyYAML; skipped")
    sys.exit(77)

manifest_path, containerfile_path, check_path = sys.argv[1], sys.argv[2], sys.argv[3]
schema_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema")
failures = []


def wanted(obj):
    """An object's wanted state: its one field beside its type, its names and
    the state a cluster reports."""
    (field,) = [k for k in obj if k not in ("apiVersion", "kind", "metadata", "status")]
    return obj[field]


def expect(what, ok):
    if not ok:
        failures.append(what)


with open(manifest_path) as f:
    documents = [d for d in yaml.safe_load_all(f) if d]
by_kind = {d["kind"]: d for d in documents}
expect("a PersistentVolumeClaim and a Job", sorted(by_kind) == ["Job", "PersistentVolumeClaim"])
claim, job = by_kind["PersistentVolumeClaim"], by_kind["Job"]
expect("claim apiVersion v1", claim.get("apiVersion") == "v1")
expect("job apiVersion batch/v1", job.get("apiVersion") == "batch/v1")
expect("ReadWriteMany", wanted(claim)["accessModes"] == ["ReadWriteMany"])
expect("claim size", "storage" in wanted(claim)["resources"]["requests"])

job_state = wanted(job)
expect("Indexed", job_state.get("completionMode") == "Indexed")
expect("backoffLimit set", isinstance(job_state.get("backoffLimit"), int) and job_state["backoffLimit"] > 0)
pod = wanted(job_state["template"])
(container,) = pod["containers"]
rules = job_state.get("podFailurePolicy", {}).get("rules", [])
expect("evictions ignored", any(r["action"] == "Ignore" and any(c["type"] == "DisruptionTarget" and c.get("status", "True") == "True"
                                                                for c in r.get("onPodConditions", []))
                                for r in rules))
expect("rules name the container", all(r["onExitCodes"]["containerName"] == container["name"]
                                       for r in rules if "onExitCodes" in r))
expect("restartPolicy Never, as podFailurePolicy needs", pod.get("restartPolicy") == "Never")
resources = container.get("resources", {})
expect("cpu and memory requested and limited",
       all(k in resources.get(part, {}) for part in ("requests", "limits") for k in ("cpu", "memory")))

# The shard count of the command is the Job's.
expect("through a shell", container.get("command", [])[:2] == ["/bin/sh", "-c"])
(script,) = container["args"]
shard = re.search(r'--shard "\$JOB_COMPLETION_INDEX/(\d+)"', script)
expect("--shard from the index", shard is not None)
if shard:
    count = int(shard.group(1))
    expect("completions = shards", job_state.get("completions") == count)
    expect("parallelism at most the shards", 0 < job_state.get("parallelism", 0) <= count)

# The volume: the claim above, mounted where --drive points.
(volume,) = pod["volumes"]
expect("the claim mounted", volume["persistentVolumeClaim"]["claimName"] == claim["metadata"]["name"])
(mount,) = container["volumeMounts"]
expect("mount named", mount["name"] == volume["name"])
drive = re.search(r"--drive (\S+)", script)
expect("--drive the mount", drive is not None and drive.group(1) == mount["mountPath"])

# What the Job does with a failed pod, as Kubernetes applies the policy: the
# first rule that matches, else the pod counts against the retries. Exit 2
# (a bad command line) and 3 (a tile or drive that cannot be written) end the
# Job; failed tiles (1) are tried again; an evicted pod is not counted.
def action(exit_code, conditions=()):
    for rule in rules:
        on_codes = rule.get("onExitCodes")
        if on_codes:
            hit = exit_code in on_codes["values"]
            if hit == (on_codes["operator"] == "In"):
                return rule["action"]
        for pattern in rule.get("onPodConditions", []):
            if (pattern["type"], pattern.get("status", "True")) in conditions:
                return rule["action"]
    return "Count"


for code, conditions, wanted_action in [(2, (), "FailJob"), (3, (), "FailJob"), (1, (), "Count"),
                                        (130, (("DisruptionTarget", "True"),), "Ignore"), (130, (), "Count")]:
    got = action(code, conditions)
    expect("exit %d%s: %s, not %s" % (code, " evicted" if conditions else "", wanted_action, got), got == wanted_action)
# Retries per index where the cluster serves them, and a limit of all
# indexes together where it does not.
per_index = job_state.get("backoffLimitPerIndex")
expect("backoffLimitPerIndex set", isinstance(per_index, int) and per_index > 0)
expect("backoffLimit for clusters without per-index limits",
       isinstance(job_state.get("backoffLimit"), int) and job_state["backoffLimit"] >= (per_index or 0))
with open(manifest_path) as f:
    comments = f.read()
expect("the least Kubernetes named", re.search(r"Kubernetes 1\.26 or later", comments) is not None)
expect("where per-index retries start said", re.search(r"1\.29 or later", comments) is not None)

# The check: a Job of its own on the same claim, read-only, with the same
# image and area, mounted where its --drive points.
with open(check_path) as f:
    checks = [d for d in yaml.safe_load_all(f) if d]
(check,) = checks
expect("the check is a batch/v1 Job", check.get("apiVersion") == "batch/v1" and check.get("kind") == "Job")
check_pod = wanted(wanted(check)["template"])
(check_container,) = check_pod["containers"]
(check_volume,) = check_pod["volumes"]
(check_mount,) = check_container["volumeMounts"]
check_command = check_container.get("command", []) + check_container.get("args", [])
expect("the check mounts the claim", check_volume["persistentVolumeClaim"]["claimName"] == claim["metadata"]["name"])
expect("read-only", check_mount.get("readOnly") is True and check_volume["persistentVolumeClaim"].get("readOnly") is True)
expect("the check's mount named", check_mount["name"] == check_volume["name"])
expect("the check runs --check", check_command[:1] == ["veldan-tiles"] and "--check" in check_command)
expect("the check's --drive the mount", "--drive" in check_command and
       check_command[check_command.index("--drive") + 1] == check_mount["mountPath"])
expect("the check's area the build's", ("--world" in check_command) == ("--world" in script))
expect("the check's image the build's", check_container["image"] == container["image"])
expect("the check not retried", wanted(check).get("backoffLimit") == 0 and check_pod.get("restartPolicy") == "Never")

# Every object against the schema: types, required fields, enums, and no
# field its type does not have.
node = shutil.which("node")
models = os.path.join(schema_dir, "node_modules", "kubernetes-models", "package.json")
if not node or not os.path.exists(models):
    failures.append("no schema: node and kubernetes-models are needed (bash scripts/install-deps.sh --test)")
else:
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as objects:
        json.dump(documents + checks, objects)
    try:
        ran = subprocess.run([node, os.path.join(schema_dir, "check.js"), objects.name], capture_output=True, text=True)
    finally:
        os.unlink(objects.name)
    for line in (ran.stdout + ran.stderr).splitlines():
        failures.append("schema: " + line)
    expect("schema check ran", ran.returncode in (0, 1))

# The pod's shell line, as the container runs it for index 3.
with tempfile.TemporaryDirectory() as work:
    stub = os.path.join(work, "veldan-tiles")
    with open(stub, "w") as f:
        f.write('#!/bin/sh\necho "$@"\n')
    os.chmod(stub, 0o755)
    env = {"PATH": work + ":/usr/bin:/bin", "JOB_COMPLETION_INDEX": "3"}
    ran = subprocess.run(container["command"] + [script], env=env, capture_output=True, text=True)
    expect("the shell line runs: " + ran.stdout + ran.stderr,
           ran.returncode == 0 and ran.stdout.strip().endswith("--shard 3/%d" % (count if shard else 0)))

with open(containerfile_path) as f:
    recipe = f.read()
expect("from Debian 12", re.search(r"^FROM debian:bookworm\b", recipe, re.M) is not None)
# The headless package alone: the viewer's (veldan_*.deb) would bring Qt GUI,
# X and Mesa into the image.
expect("the headless package copied", re.search(r"^COPY veldan-tiles_\*\.deb /tmp/$", recipe, re.M) is not None)
install = re.search(r"apt-get install ([^&]*)", recipe.replace("\\\n", " "))
installed = install.group(1).split() if install else []
expect("no recommends", "--no-install-recommends" in installed)
expect("installs the headless package, GMT and the full shorelines, nothing else",
       sorted(p for p in installed if not p.startswith("-")) == ["/tmp/veldan-tiles_*.deb", "gmt", "gmt-gshhg-full"])
expect("not the viewer's package", "veldan_" not in recipe)

for f in failures:
    print("FAIL", f, file=sys.stderr)
print("kubernetes_manifest_test:", "%d failed" % len(failures) if failures else "all passed")
sys.exit(1 if failures else 0)
