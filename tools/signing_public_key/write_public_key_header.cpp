// Writes the public half of the build's signing key as a header, so that the
// local test pool can verify signatures without ever holding the seed.
#include <sodium.h>

#include <cstdio>
#include <fstream>

#include "core/types/hex.hpp"
#include "main/pool_client/client_signature.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output header>\n", argv[0]);
        return 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "libsodium cannot start\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << "// Generated at build time from the build's signing seed: public key only.\n"
           "#pragma once\n\n#include <string_view>\n\nnamespace varnholt::build_settings {\n\n"
           "inline constexpr std::string_view SIGNING_PUBLIC_KEY_HEX = \""
        << varnholt::to_hex(varnholt::signing_public_key()) << "\";\n\n}\n";
    return out.good() ? 0 : 1;
}
