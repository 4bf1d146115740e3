#include <iostream>
#include <span>
#include <variant>

#include "main/command_line.hpp"

int main(int argc, char** argv) {
    using namespace varnholt;
    auto parsed = parse_command_line(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)), std::cout, std::cerr);
    if (const auto* exit_request = std::get_if<ExitRequest>(&parsed))
        return exit_request->status;
    const Args& args = std::get<Args>(parsed);

    if (!args.pool_url) {
        std::cerr << "Error: pool-locked build — run with --pool-url <pool> --address <hex> (see "
                     "the pool's connect page)\n";
        return 1;
    }
    std::cerr << "Error: the pool client is not part of this build yet\n";
    return 1;
}
