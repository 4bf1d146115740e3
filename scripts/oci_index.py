#!/usr/bin/env python3
"""Joins single-architecture OCI image archives into one multi-architecture
image: an OCI layout whose tag names an image index with one entry per
platform, so that one image reference serves every node of a mixed fleet.

    scripts/oci_index.py OUT.oci.tar TAG IN_amd64.oci.tar IN_arm64.oci.tar ...

Each input is an archive of an OCI layout (as scripts/image writes it) holding
one image. Its platform is read from the image's own configuration, not from
the file name. The blobs are copied unchanged, so every image keeps its digest;
`skopeo copy --all oci-archive:OUT.oci.tar:TAG docker://REGISTRY/NAME:TAG`
pushes the index and both images.
"""

import hashlib
import io
import json
import os
import sys
import tarfile

INDEX_TYPE = "application/vnd.oci.image.index.v1+json"
MANIFEST_TYPE = "application/vnd.oci.image.manifest.v1+json"
REF_NAME = "org.opencontainers.image.ref.name"


def fail(message):
    print(f"oci_index.py: {message}", file=sys.stderr)
    sys.exit(1)


def blob_name(digest):
    algorithm, _, encoded = digest.partition(":")
    if algorithm != "sha256" or len(encoded) != 64 or any(c not in "0123456789abcdef" for c in encoded):
        fail(f"unexpected digest {digest!r}")
    return f"blobs/sha256/{encoded}"


def read_layout(path):
    """The layout's blobs by name, and the descriptor of its one image."""
    blobs = {}
    index = None
    with tarfile.open(path) as archive:
        for member in archive.getmembers():
            if not member.isfile():
                continue
            name = member.name.removeprefix("./")
            data = archive.extractfile(member).read()
            if name == "index.json":
                index = json.loads(data)
            elif name.startswith("blobs/sha256/"):
                if hashlib.sha256(data).hexdigest() != name.rsplit("/", 1)[1]:
                    fail(f"{path}: {name} does not match its digest")
                blobs[name] = data
    if index is None:
        fail(f"{path}: no index.json")
    manifests = [m for m in index.get("manifests", []) if m.get("mediaType") == MANIFEST_TYPE]
    if len(manifests) != 1:
        fail(f"{path}: expected one image, found {len(manifests)}")
    return blobs, manifests[0]


def blob(blobs, descriptor, path):
    """The blob a descriptor names, present and of the size it says."""
    data = blobs.get(blob_name(descriptor.get("digest", "")))
    if data is None:
        fail(f"{path}: blob {descriptor.get('digest')} is missing")
    if len(data) != descriptor.get("size"):
        fail(f"{path}: blob {descriptor['digest']} has {len(data)} bytes, not {descriptor.get('size')}")
    return data


def platform_of(blobs, descriptor, path):
    manifest = json.loads(blob(blobs, descriptor, path))
    config = json.loads(blob(blobs, manifest.get("config", {}), path))
    for layer in manifest.get("layers", []):
        blob(blobs, layer, path)
    if not config.get("architecture") or not config.get("os"):
        fail(f"{path}: the image's configuration names no platform")
    platform = {"architecture": config["architecture"], "os": config["os"]}
    if config.get("variant"):
        platform["variant"] = config["variant"]
    return platform


def add_file(archive, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = 0o644
    archive.addfile(info, io.BytesIO(data))


def main(argv):
    if len(argv) < 4:
        fail("usage: oci_index.py OUT.oci.tar TAG IMAGE.oci.tar [IMAGE.oci.tar ...]")
    out, tag, inputs = argv[1], argv[2], argv[3:]
    blobs = {}
    entries = []
    for path in inputs:
        layout_blobs, descriptor = read_layout(path)
        platform = platform_of(layout_blobs, descriptor, path)
        if any(entry["platform"] == platform for entry in entries):
            fail(f"{path}: a second image for {platform}")
        blobs.update(layout_blobs)
        entries.append({
            "mediaType": MANIFEST_TYPE,
            "digest": descriptor["digest"],
            "size": descriptor["size"],
            "platform": platform,
        })
    image_index = json.dumps({"schemaVersion": 2, "mediaType": INDEX_TYPE, "manifests": entries},
                             indent=2).encode()
    index_digest = "sha256:" + hashlib.sha256(image_index).hexdigest()
    blobs[blob_name(index_digest)] = image_index
    layout_index = {
        "schemaVersion": 2,
        "mediaType": INDEX_TYPE,
        "manifests": [{
            "mediaType": INDEX_TYPE,
            "digest": index_digest,
            "size": len(image_index),
            "annotations": {REF_NAME: tag},
        }],
    }
    # Written beside its place and moved there whole: a failure leaves no
    # half-written archive behind.
    partial = out + ".partial"
    with tarfile.open(partial, "w", format=tarfile.PAX_FORMAT) as archive:
        add_file(archive, "oci-layout", json.dumps({"imageLayoutVersion": "1.0.0"}).encode())
        add_file(archive, "index.json", json.dumps(layout_index, indent=2).encode())
        for name in sorted(blobs):
            add_file(archive, name, blobs[name])
    os.replace(partial, out)
    platforms = ", ".join(f"{e['platform']['os']}/{e['platform']['architecture']}" for e in entries)
    print(f"oci_index.py: {out}:{tag} -> {index_digest} ({platforms})")


if __name__ == "__main__":
    main(sys.argv)
