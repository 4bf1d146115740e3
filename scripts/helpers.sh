# shellcheck shell=bash
# Shell helpers of the scripts that build, run and check the miner; sourced,
# never run. The scripts that source it run from the repository's root.

# shellcheck disable=SC2034  # the settings below are for the sourcing scripts

# The payout address of every local run: any 64 hex digits do.
TEST_ADDRESS=91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d
# Test pool targets under which one thread finds a share in seconds (every
# nonce with a hash below 4000… is a share) and never a block.
EASY_SHARE_TARGET=4$(printf '0%.0s' $(seq 63))
NO_BLOCK_TARGET=$(printf '0%.0s' $(seq 64))

# This machine's Debian architecture, the suffix of the packages built here.
host_architecture() {
  dpkg --print-architecture
}

# The signing public key of a build folder, which the test pool checks.
public_key_of() {
  sed -n 's/.*SIGNING_PUBLIC_KEY_HEX = "\([0-9a-f]*\)".*/\1/p' \
    "$1"/generated/public_key/varnholt/signing_public_key.hpp
}

# The signing seed file a build folder signs with (its own generated one
# unless it was given one).
signing_seed_of() {
  sed -n 's/^VARNHOLT_SIGNING_SEED_PATH:INTERNAL=//p' "$1"/CMakeCache.txt
}

# Configures the 64-bit ARM cross build to sign like the release build, so
# that the packages and images of both architectures sign alike.
configure_arm64() {
  cmake --preset arm64 -DVARNHOLT_SIGNING_SEED_FILE="$(signing_seed_of build/release)" "$@" \
    >/dev/null
}

# Starts a test pool in the background (POOL_PID), its output in LOG, and
# waits until it listens; POOL_URL is then its base URL, the --pool-url for a
# miner (the build's pool port unless the options give another: --port 0
# takes a free one). Fails when it exits first.
start_test_pool() {
  local log=$1
  shift
  build/release/bin/varnholt-testpool "$@" >"$log" 2>&1 &
  POOL_PID=$!
  for _ in $(seq 100); do
    POOL_URL=$(sed -n 's/^testpool: listening on \(http:[^ ]*\) .*/\1/p' "$log" 2>/dev/null)
    if [ -n "$POOL_URL" ]; then return 0; fi
    if ! kill -0 "$POOL_PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "the test pool did not start:" >&2
  cat "$log" >&2
  return 1
}

# Waits up to SECONDS for the pool of POOL_LOG to verify a share, while
# MINER_PID runs; fails when the time runs out or the miner exits first.
wait_for_verified_share() {
  local pool_log=$1 miner_pid=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    if grep -qs "share: valid" "$pool_log"; then return 0; fi
    if ! kill -0 "$miner_pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# Stops each process given (SIGTERM) and reaps it; an empty or finished one is
# skipped.
stop_processes() {
  local pid
  for pid in "$@"; do
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
}
