#pragma once

namespace varnholt::test {

// Moves this process, and every process it starts from now on, into a new
// network namespace with its loopback up: the miner talks to the pool on the
// fixed port 8090, and a test with a namespace of its own can run beside
// other such tests instead of taking turns for the port. Needs the right to
// make namespaces (root); false, with nothing changed, without it.
bool enter_own_network();

}  // namespace varnholt::test
