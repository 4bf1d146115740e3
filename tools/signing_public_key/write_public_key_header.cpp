// Writes the public half of the build's signing key as a header, so that the
// local test pool can verify signatures without ever holding the seed.
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <string>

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
    // Written beside the target and renamed into place, so that an
    // interrupted build never leaves a half-written header behind.
    const std::string target = argv[1];
    const std::string temporary = target + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "// Generated at build time from the build's signing seed: public key only.\n"
               "#pragma once\n\n#include <string_view>\n\nnamespace varnholt::build_settings {\n\n"
               "inline constexpr std::string_view SIGNING_PUBLIC_KEY_HEX = \""
            << varnholt::to_hex(varnholt::signing_public_key()) << "\";\n\n}\n";
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::fprintf(stderr, "cannot rename %s\n", temporary.c_str());
        return 1;
    }
    return 0;
}
