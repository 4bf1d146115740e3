/*
 * Appends one JSON line for each answer, and reads such a file back into the sets of shares and
 * blocks already credited. The two halves meet only in the line's keys: read_taken looks for the
 * kind, height, nonce and taken that record writes, so a renamed key must change in both.
 */
#include "testpool/ledger.hpp"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

namespace varnholt::testpool {

Ledger::Ledger(const std::string& path) {
    if (path.empty())
        return;
    // Append mode puts each write at the file's current end, which lets several processes share
    // it; "e" keeps child programs from inheriting the descriptor.
    file_ = std::fopen(path.c_str(), "ae");
    failed_ = file_ == nullptr;
}

Ledger::~Ledger() {
    if (file_ != nullptr)
        std::fclose(file_);
}

void Ledger::record(const LedgerEntry& entry) {
    if (file_ == nullptr)
        return;
    const std::chrono::duration<double> now = std::chrono::system_clock::now().time_since_epoch();
    nlohmann::json line = {{"time", now.count()},
                           {"kind", entry.kind},
                           {"fault", std::string(fault_name(entry.fault))},
                           {"status", entry.status ? nlohmann::json(*entry.status) : nullptr},
                           {"delivered", entry.delivered},
                           {"height", entry.height ? nlohmann::json(*entry.height) : nullptr}};
    if (entry.nonce)
        line["nonce"] = *entry.nonce;
    if (entry.verified) {
        line["verified"] = *entry.verified;
        if (!*entry.verified)
            line["reason"] = entry.reason;
    }
    if (entry.taken)
        line["taken"] = *entry.taken;
    // The replace handler swaps out invalid UTF-8, for which dump would otherwise throw. The text
    // is built before the lock, which then covers only the write.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

TakenBefore read_taken(const std::string& path) {
    TakenBefore taken;
    if (path.empty())
        return taken;
    std::ifstream lines(path);
    std::string text;
    while (std::getline(lines, text)) {
        // With exceptions turned off, a broken line, such as one cut short by a kill, gives a
        // discarded value that fails the object test.
        const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object())
            continue;
        const auto credited = line.find("taken");
        const auto kind = line.find("kind");
        const auto height = line.find("height");
        const auto nonce = line.find("nonce");
        if (credited == line.end() || *credited != true || kind == line.end() ||
            height == line.end() || !height->is_number_unsigned() || nonce == line.end() ||
            !nonce->is_number_unsigned())
            continue;
        const SubmissionKey key{height->get<std::uint64_t>(), nonce->get<std::uint64_t>()};
        if (*kind == "share")
            taken.shares.insert(key);
        else if (*kind == "block")
            taken.blocks.insert(key);
    }
    return taken;
}

}  // namespace varnholt::testpool
