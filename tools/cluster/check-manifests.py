#!/usr/bin/env python3
"""Checks the Kubernetes files in this folder offline, as the API server and kubectl would read
them: kustomization.yaml and the objects it names (the PersistentVolumeClaim and the Job) against a
schema of the fields they use (the Kubernetes 1.29 names and types: a misspelt field, a wrong type
or a value outside its list fails, where the API server would drop or refuse it), then what the
schema cannot say: a podFailurePolicy needs restartPolicy Never, FailIndex needs an indexed Job with
backoffLimitPerIndex, every $(NAME) in the arguments is set, every mount names a volume, and the
image kustomization.yaml gives replaces the placeholder in every container.

Usage: check-manifests.py [FOLDER]      (default: the folder of this script)
Prints the rendered image of each container; exit status 0 when everything holds, 1 otherwise,
2 when python3-yaml or python3-jsonschema is missing (tools/install-deps.sh installs them).
"""
import os
import re
import sys

try:
    import jsonschema
    import yaml
except ImportError as missing:
    print(f"check-manifests: {missing.name} missing (python3-yaml, python3-jsonschema)", file=sys.stderr)
    sys.exit(2)

# --- The schema: the fields these files use, with their siblings, as Kubernetes 1.29 names them --

QUANTITY = {"anyOf": [{"type": "integer", "minimum": 0},
                      {"type": "string",
                       "pattern": r"^([0-9]+(\.[0-9]*)?|\.[0-9]+)(m|k|Ki|M|Mi|G|Gi|T|Ti|P|Pi|E|Ei|[eE][0-9]+)?$"}]}
DNS_LABEL = {"type": "string", "pattern": r"^[a-z0-9]([-a-z0-9]*[a-z0-9])?$", "maxLength": 63}
DNS_NAME = {"type": "string", "pattern": r"^[a-z0-9]([-a-z0-9.]*[a-z0-9])?$", "maxLength": 253}
STRINGS = {"type": "array", "items": {"type": "string"}}
STRING_MAP = {"type": "object", "additionalProperties": {"type": "string"}}


def closed(properties, required=()):
    """An object of exactly these fields (any other is a mistake)."""
    return {"type": "object", "properties": properties, "required": list(required),
            "additionalProperties": False}


def loose(*names):
    """Fields these files do not use: known by name, their insides not checked here."""
    return {name: {} for name in names}


METADATA = closed({"name": DNS_NAME, "namespace": DNS_LABEL, "generateName": {"type": "string"},
                   "labels": STRING_MAP, "annotations": STRING_MAP})
RESOURCE_NAME = r"^(cpu|memory|ephemeral-storage|hugepages-[0-9A-Za-z]+|[a-z0-9.-]+/[a-z0-9._-]+)$"
RESOURCES = closed({
    "requests": {"type": "object", "propertyNames": {"pattern": RESOURCE_NAME}, "additionalProperties": QUANTITY},
    "limits": {"type": "object", "propertyNames": {"pattern": RESOURCE_NAME}, "additionalProperties": QUANTITY},
    "claims": {"type": "array"},
})
CONTAINER_SECURITY = closed({
    "allowPrivilegeEscalation": {"type": "boolean"},
    "capabilities": closed({"add": STRINGS, "drop": STRINGS}),
    "privileged": {"type": "boolean"},
    "readOnlyRootFilesystem": {"type": "boolean"},
    "runAsNonRoot": {"type": "boolean"},
    "runAsUser": {"type": "integer", "minimum": 0},
    "runAsGroup": {"type": "integer", "minimum": 0},
    "seccompProfile": closed({"type": {"enum": ["RuntimeDefault", "Unconfined", "Localhost"]},
                              "localhostProfile": {"type": "string"}}, ["type"]),
    **loose("procMount", "seLinuxOptions", "windowsOptions"),
})
ENV_VAR = closed({
    "name": {"type": "string", "pattern": r"^[-._a-zA-Z][-._a-zA-Z0-9]*$"},
    "value": {"type": "string"},
    "valueFrom": closed({
        "resourceFieldRef": closed({
            "containerName": {"type": "string"},
            "resource": {"enum": ["limits.cpu", "limits.memory", "limits.ephemeral-storage",
                                  "requests.cpu", "requests.memory", "requests.ephemeral-storage"]},
            "divisor": QUANTITY}, ["resource"]),
        **loose("fieldRef", "configMapKeyRef", "secretKeyRef"),
    }),
}, ["name"])
CONTAINER = closed({
    "name": DNS_LABEL,
    "image": {"type": "string", "minLength": 1},
    "command": STRINGS,
    "args": STRINGS,
    "env": {"type": "array", "items": ENV_VAR},
    "resources": RESOURCES,
    "securityContext": CONTAINER_SECURITY,
    "volumeMounts": {"type": "array", "items": closed({
        "name": {"type": "string"}, "mountPath": {"type": "string", "pattern": "^/"},
        "readOnly": {"type": "boolean"}, "subPath": {"type": "string"},
        **loose("mountPropagation", "subPathExpr")}, ["name", "mountPath"])},
    "imagePullPolicy": {"enum": ["Always", "IfNotPresent", "Never"]},
    **loose("envFrom", "lifecycle", "livenessProbe", "ports", "readinessProbe", "resizePolicy",
            "restartPolicy", "startupProbe", "stdin", "stdinOnce", "terminationMessagePath",
            "terminationMessagePolicy", "tty", "volumeDevices", "workingDir"),
}, ["name", "image"])
VOLUME = closed({
    "name": DNS_LABEL,
    "persistentVolumeClaim": closed({"claimName": {"type": "string"}, "readOnly": {"type": "boolean"}}, ["claimName"]),
    "emptyDir": closed({"medium": {"enum": ["", "Memory"]}, "sizeLimit": QUANTITY}),
    **loose("configMap", "secret", "hostPath", "nfs", "csi", "ephemeral", "projected", "downwardAPI"),
}, ["name"])
POD_SPEC = closed({
    "containers": {"type": "array", "minItems": 1, "items": CONTAINER},
    "initContainers": {"type": "array", "items": CONTAINER},
    "restartPolicy": {"enum": ["Always", "OnFailure", "Never"]},
    "securityContext": closed({
        "runAsNonRoot": {"type": "boolean"},
        "runAsUser": {"type": "integer", "minimum": 0},
        "runAsGroup": {"type": "integer", "minimum": 0},
        "fsGroup": {"type": "integer", "minimum": 0},
        "fsGroupChangePolicy": {"enum": ["OnRootMismatch", "Always"]},
        "supplementalGroups": {"type": "array", "items": {"type": "integer"}},
        "seccompProfile": CONTAINER_SECURITY["properties"]["seccompProfile"],
        **loose("seLinuxOptions", "sysctls", "windowsOptions"),
    }),
    "volumes": {"type": "array", "items": VOLUME},
    "activeDeadlineSeconds": {"type": "integer", "minimum": 1},
    "terminationGracePeriodSeconds": {"type": "integer", "minimum": 0},
    **loose("affinity", "automountServiceAccountToken", "dnsConfig", "dnsPolicy", "enableServiceLinks",
            "hostAliases", "hostIPC", "hostNetwork", "hostPID", "hostUsers", "hostname", "imagePullSecrets",
            "nodeName", "nodeSelector", "os", "overhead", "preemptionPolicy", "priority", "priorityClassName",
            "readinessGates", "resourceClaims", "runtimeClassName", "schedulerName", "schedulingGates",
            "serviceAccountName", "setHostnameAsFQDN", "shareProcessNamespace", "subdomain", "tolerations",
            "topologySpreadConstraints"),
}, ["containers"])
FAILURE_RULE = closed({
    "action": {"enum": ["FailJob", "FailIndex", "Ignore", "Count"]},
    "onExitCodes": closed({
        "containerName": {"type": "string"},
        "operator": {"enum": ["In", "NotIn"]},
        "values": {"type": "array", "minItems": 1, "maxItems": 255, "uniqueItems": True,
                   "items": {"type": "integer"}}}, ["operator", "values"]),
    "onPodConditions": {"type": "array", "items": closed({"type": {"type": "string"},
                                                          "status": {"enum": ["True", "False", "Unknown"]}},
                                                         ["type"])},
}, ["action"])
JOB = closed({
    "apiVersion": {"const": "batch/v1"},
    "kind": {"const": "Job"},
    "metadata": METADATA,
    "spec": closed({
        "completionMode": {"enum": ["NonIndexed", "Indexed"]},
        "completions": {"type": "integer", "minimum": 0},
        "parallelism": {"type": "integer", "minimum": 0},
        "backoffLimit": {"type": "integer", "minimum": 0},
        "backoffLimitPerIndex": {"type": "integer", "minimum": 0},
        "maxFailedIndexes": {"type": "integer", "minimum": 0},
        "activeDeadlineSeconds": {"type": "integer", "minimum": 1},
        "ttlSecondsAfterFinished": {"type": "integer", "minimum": 0},
        "podFailurePolicy": closed({"rules": {"type": "array", "maxItems": 20, "items": FAILURE_RULE}}, ["rules"]),
        "template": closed({"metadata": METADATA, "spec": POD_SPEC}, ["spec"]),
        **loose("manualSelector", "podReplacementPolicy", "selector", "suspend"),
    }, ["template"]),
}, ["apiVersion", "kind", "metadata", "spec"])
CLAIM = closed({
    "apiVersion": {"const": "v1"},
    "kind": {"const": "PersistentVolumeClaim"},
    "metadata": METADATA,
    "spec": closed({
        "accessModes": {"type": "array", "minItems": 1,
                        "items": {"enum": ["ReadWriteOnce", "ReadOnlyMany", "ReadWriteMany", "ReadWriteOncePod"]}},
        "resources": closed({"requests": closed({"storage": QUANTITY}, ["storage"]), "limits": {}}),
        "storageClassName": {"type": "string"},
        "volumeMode": {"enum": ["Filesystem", "Block"]},
        **loose("dataSource", "dataSourceRef", "selector", "volumeName"),
    }, ["accessModes", "resources"]),
}, ["apiVersion", "kind", "metadata", "spec"])
KUSTOMIZATION = closed({
    "apiVersion": {"const": "kustomize.config.k8s.io/v1beta1"},
    "kind": {"const": "Kustomization"},
    "resources": {"type": "array", "minItems": 1, "items": {"type": "string"}},
    "images": {"type": "array", "items": closed({
        "name": {"type": "string"}, "newName": {"type": "string"},
        "newTag": {"type": "string"}, "digest": {"type": "string", "pattern": "^sha256:[0-9a-f]{64}$"}},
        ["name"])},
    **loose("namespace", "namePrefix", "nameSuffix", "labels", "commonLabels", "commonAnnotations",
            "patches", "configMapGenerator", "secretGenerator", "replacements"),
}, ["resources"])
SCHEMAS = {"Job": JOB, "PersistentVolumeClaim": CLAIM}


def errors_of(document, schema, where):
    validator = jsonschema.Draft7Validator(schema)
    return [f"{where}: {'.'.join(str(p) for p in e.absolute_path) or '(top)'}: {e.message}"
            for e in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))]


def job_rules(job, where):
    """What the schema cannot say about a Job."""
    problems = []
    spec = job["spec"]
    pod = spec["template"]["spec"]
    containers = {c["name"]: c for c in pod.get("initContainers", []) + pod["containers"]}
    rules = spec.get("podFailurePolicy", {}).get("rules", [])
    if rules and pod.get("restartPolicy") != "Never":
        problems.append(f"{where}: a podFailurePolicy needs restartPolicy Never")
    if any(r["action"] == "FailIndex" for r in rules):
        if spec.get("completionMode") != "Indexed" or "backoffLimitPerIndex" not in spec:
            problems.append(f"{where}: FailIndex needs completionMode Indexed and backoffLimitPerIndex")
    for rule in rules:
        name = rule.get("onExitCodes", {}).get("containerName")
        if name is not None and name not in {c["name"] for c in pod["containers"]}:
            problems.append(f"{where}: podFailurePolicy names no container {name}")
        if "onExitCodes" in rule and rule["onExitCodes"]["operator"] == "In" and 0 in rule["onExitCodes"]["values"]:
            problems.append(f"{where}: exit status 0 cannot be a failure")
    volumes = {v["name"] for v in pod.get("volumes", [])}
    for c in containers.values():
        env = {e["name"] for e in c.get("env", [])}
        for text in c.get("command", []) + c.get("args", []):
            for name in re.findall(r"(?<!\$)\$\((\w+)\)", text):
                if name not in env and name != "JOB_COMPLETION_INDEX":
                    problems.append(f"{where}: {c['name']}: $({name}) is never set")
        for e in c.get("env", []):
            field = e.get("valueFrom", {}).get("resourceFieldRef")
            if field and field.get("containerName", c["name"]) not in containers:
                problems.append(f"{where}: {c['name']}: {e['name']} reads a container that does not exist")
        for mount in c.get("volumeMounts", []):
            if mount["name"] not in volumes:
                problems.append(f"{where}: {c['name']}: mount {mount['name']} names no volume")
        for kind in ("requests", "limits"):
            for resource, value in c.get("resources", {}).get(kind, {}).items():
                limit = c["resources"].get("limits", {}).get(resource)
                if kind == "requests" and limit is not None and quantity(value) > quantity(limit):
                    problems.append(f"{where}: {c['name']}: the {resource} request is above its limit")
    return problems


def quantity(value):
    """A Kubernetes quantity as a number (bytes, or cores)."""
    text = str(value)
    suffixes = {"m": 1e-3, "k": 1e3, "M": 1e6, "G": 1e9, "T": 1e12, "P": 1e15, "E": 1e18,
                "Ki": 2 ** 10, "Mi": 2 ** 20, "Gi": 2 ** 30, "Ti": 2 ** 40, "Pi": 2 ** 50, "Ei": 2 ** 60}
    number = re.match(r"^[0-9.]+", text).group(0)
    rest = text[len(number):]
    if re.fullmatch(r"[eE][0-9]+", rest):
        return float(number) * 10 ** int(rest[1:])
    return float(number) * suffixes.get(rest, 1)


def render_image(image, images):
    """The image kustomize puts in place of `image` (its `images` list)."""
    name, tag = image, None
    if "@" not in image and ":" in image.rsplit("/", 1)[-1]:
        name, tag = image.rsplit(":", 1)
    for entry in images:
        if entry["name"] == name:
            name = entry.get("newName", name)
            if "digest" in entry:
                return f"{name}@{entry['digest']}"
            tag = entry.get("newTag", tag)
    return f"{name}:{tag}" if tag else name


def check(folder):
    problems = []
    with open(os.path.join(folder, "kustomization.yaml"), encoding="utf-8") as f:
        kustomization = yaml.safe_load(f)
    problems += errors_of(kustomization, KUSTOMIZATION, "kustomization.yaml")
    if problems:
        return problems, {}
    images = kustomization.get("images", [])
    rendered = {}
    for resource in kustomization["resources"]:
        path = os.path.join(folder, resource)
        if not os.path.isfile(path):
            problems.append(f"kustomization.yaml: resource {resource} is not a file here")
            continue
        with open(path, encoding="utf-8") as f:
            documents = [d for d in yaml.safe_load_all(f) if d is not None]
        for number, document in enumerate(documents, 1):
            where = f"{resource} document {number}"
            kind = document.get("kind") if isinstance(document, dict) else None
            if kind not in SCHEMAS:
                problems.append(f"{where}: kind {kind} is not one these files are checked for")
                continue
            errors = errors_of(document, SCHEMAS[kind], where)
            problems += errors
            if errors or kind != "Job":
                continue
            problems += job_rules(document, where)
            pod = document["spec"]["template"]["spec"]
            for c in pod.get("initContainers", []) + pod["containers"]:
                image = render_image(c["image"], images)
                rendered[c["name"]] = image
                if image == c["image"]:
                    problems.append(f"{where}: {c['name']}: kustomization.yaml does not name its image {c['image']}")
    return problems, rendered


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    problems, rendered = check(folder)
    for name, image in rendered.items():
        print(f"{name}: {image}")
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print("manifests: OK (schema of the fields used, and the Job's rules)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
