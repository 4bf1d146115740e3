"""This repository's release build, and the binaries a script runs."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build", "release")
BIN = os.path.join(BUILD, "bin")


def build_release(*targets):
    """Configures and builds this repository's release build (the `release`
    preset); only the targets named, when any are."""
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "-j", str(os.cpu_count())] +
                   (["--target", *targets] if targets else []), cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)


def resolve_binaries(args):
    """Fills in args.miner, args.testpool and args.public_key: the release
    build of this repository (built here) when neither binary is named."""
    if args.miner is None and args.testpool is None:
        build_release("varnholt-cpu-miner", "varnholt-testpool")
    args.miner = args.miner or os.path.join(BIN, "varnholt-cpu-miner")
    args.testpool = args.testpool or os.path.join(BIN, "varnholt-testpool")
    if args.public_key is None:
        args.public_key = public_key_of(args.miner)


def public_key_of(miner):
    """The signing public key of the build a miner binary comes from, else of
    this repository's release build; the test pool checks signatures with it."""
    relative = os.path.join("generated", "public_key", "varnholt", "signing_public_key.hpp")
    for build_dir in (os.path.dirname(os.path.dirname(os.path.abspath(miner))), BUILD):
        header = os.path.join(build_dir, relative)
        if os.path.exists(header):
            with open(header) as text:
                return text.read().split('SIGNING_PUBLIC_KEY_HEX = "')[1][:64]
    raise RuntimeError("no public key header next to %s; give --public-key" % miner)
