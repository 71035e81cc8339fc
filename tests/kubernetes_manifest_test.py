#!/usr/bin/env python3
"""docs/kubernetes-world.yaml and docs/Containerfile read as Kubernetes and a
container build would: the fields an Indexed Job of shards needs, agreeing
with one another, and the pod's command run through a shell with the index
set. No cluster is needed (kubectl's dry run asks the API server).

    python3 tests/kubernetes_manifest_test.py docs/kubernetes-world.yaml docs/Containerfile
"""
import os
import re
import subprocess
import sys
import tempfile

try:
    import yaml
except ImportError:
    print("kubernetes_manifest_test: no PyYAML; skipped")
    sys.exit(77)

manifest_path, containerfile_path = sys.argv[1], sys.argv[2]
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
expect("evictions ignored", any(r["action"] == "Ignore" and {"type": "DisruptionTarget"} in r.get("onPodConditions", [])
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
