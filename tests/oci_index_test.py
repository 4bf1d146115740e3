"""scripts/oci_index.py joins single-architecture image archives into one
multi-architecture reference, and refuses archives it cannot join faithfully.

    python3 oci_index_test.py PATH/TO/scripts/oci_index.py
"""
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest

OCI_INDEX = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/oci_index.py"
INDEX_TYPE = "application/vnd.oci.image.index.v1+json"
MANIFEST_TYPE = "application/vnd.oci.image.manifest.v1+json"
REF_NAME = "org.opencontainers.image.ref.name"


def digest_of(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def descriptor(media_type, data):
    return {"mediaType": media_type, "digest": digest_of(data), "size": len(data)}


def image_layout(arch, images=1, corrupt=None):
    """The files of an OCI layout with one small image for `arch` (or several).

    corrupt: "digest" (a blob's bytes changed), "size" (the manifest's size
    wrong in the index), "missing_layer", or "no_architecture".
    """
    blobs = {}
    manifests = []
    for n in range(images):
        layer = f"layer of {arch} #{n}".encode()
        config = {"architecture": arch, "os": "linux",
                  "rootfs": {"type": "layers", "diff_ids": [digest_of(layer)]}}
        if corrupt == "no_architecture":
            del config["architecture"]
        config_data = json.dumps(config).encode()
        manifest = {"schemaVersion": 2, "mediaType": MANIFEST_TYPE,
                    "config": descriptor("application/vnd.oci.image.config.v1+json", config_data),
                    "layers": [descriptor("application/vnd.oci.image.layer.v1.tar", layer)]}
        manifest_data = json.dumps(manifest).encode()
        for data in (layer, config_data, manifest_data):
            blobs[digest_of(data)] = data
        if corrupt == "missing_layer":
            del blobs[digest_of(layer)]
        if corrupt == "digest":
            blobs[digest_of(layer)] = b"not the layer"
        entry = descriptor(MANIFEST_TYPE, manifest_data)
        if corrupt == "size":
            entry["size"] += 1
        entry["annotations"] = {REF_NAME: "1.0"}
        manifests.append(entry)
    files = {"oci-layout": b'{"imageLayoutVersion": "1.0.0"}',
             "index.json": json.dumps({"schemaVersion": 2, "manifests": manifests}).encode()}
    for digest, data in blobs.items():
        files["blobs/sha256/" + digest.split(":")[1]] = data
    return files


def write_archive(path, files):
    with tarfile.open(path, "w") as archive:
        for name, data in files.items():
            info = tarfile.TarInfo("./" + name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))


def read_archive(path):
    with tarfile.open(path) as archive:
        return {m.name.removeprefix("./"): archive.extractfile(m).read()
                for m in archive.getmembers() if m.isfile()}


class OciIndex(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def archive(self, name, files):
        path = os.path.join(self.folder.name, name)
        write_archive(path, files)
        return path

    def join(self, *inputs):
        out = os.path.join(self.folder.name, "joined.oci.tar")
        run = subprocess.run([sys.executable, OCI_INDEX, out, "2.3.1", *inputs],
                             capture_output=True, text=True, timeout=60)
        return run, out

    def test_joins_both_architectures_under_one_tag(self):
        amd64 = image_layout("amd64")
        arm64 = image_layout("arm64")
        run, out = self.join(self.archive("a.tar", amd64), self.archive("b.tar", arm64))
        self.assertEqual(run.returncode, 0, run.stderr)
        files = read_archive(out)
        self.assertEqual(json.loads(files["oci-layout"]), {"imageLayoutVersion": "1.0.0"})
        (top,) = json.loads(files["index.json"])["manifests"]
        self.assertEqual(top["mediaType"], INDEX_TYPE)
        self.assertEqual(top["annotations"], {REF_NAME: "2.3.1"})
        # Every blob, the new index among them, is stored under its digest.
        for name, data in files.items():
            if name.startswith("blobs/"):
                self.assertEqual(digest_of(data).split(":")[1], name.rsplit("/", 1)[1])
        nested_data = files["blobs/sha256/" + top["digest"].split(":")[1]]
        self.assertEqual(top["size"], len(nested_data))
        nested = json.loads(nested_data)
        self.assertEqual(nested["mediaType"], INDEX_TYPE)
        # Each platform names the very manifest of its input, unchanged.
        for layout, arch in ((amd64, "amd64"), (arm64, "arm64")):
            (wanted,) = json.loads(layout["index.json"])["manifests"]
            (entry,) = [m for m in nested["manifests"] if m["platform"]["architecture"] == arch]
            self.assertEqual(entry["platform"], {"architecture": arch, "os": "linux"})
            self.assertEqual((entry["digest"], entry["size"]), (wanted["digest"], wanted["size"]))
        self.assertEqual(len(nested["manifests"]), 2)
        # Both inputs' blobs, and besides them only the new index.
        joined = {n for n in files if n.startswith("blobs/")}
        inputs = {n for n in {**amd64, **arm64} if n.startswith("blobs/")}
        self.assertEqual(joined - inputs, {"blobs/sha256/" + top["digest"].split(":")[1]})
        self.assertLessEqual(inputs, joined)

    def test_refuses_what_it_cannot_join_faithfully(self):
        cases = [
            ("the same platform twice", [image_layout("amd64"), image_layout("amd64")],
             "a second image for"),
            ("a blob that does not match its digest", [image_layout("amd64", corrupt="digest")],
             "does not match its digest"),
            ("a manifest whose size is wrong", [image_layout("amd64", corrupt="size")],
             "bytes, not"),
            ("a layer that is missing", [image_layout("amd64", corrupt="missing_layer")],
             "is missing"),
            ("a configuration without architecture",
             [image_layout("amd64", corrupt="no_architecture")], "names no platform"),
            ("two images in one layout", [image_layout("amd64", images=2)],
             "expected one image, found 2"),
            ("no index", [{"oci-layout": b"{}"}], "no index.json"),
        ]
        for name, layouts, message in cases:
            with self.subTest(name):
                inputs = [self.archive(f"{name} {n}.tar", files) for n, files in enumerate(layouts)]
                run, out = self.join(*inputs)
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(out + ".partial"))


if __name__ == "__main__":
    unittest.main()
