#pragma once
// What the end-to-end tests of a running miner's operator side share: the
// targets they set the pool to, the miner's options, a series read out of
// the metrics text, and a fixture that finds the status API.
#include <chrono>
#include <string>
#include <vector>

#include "support/end_to_end.hpp"
#include "support/http_test.hpp"

namespace varnholt::test {

inline const std::string NEVER = std::string(64, '0');
inline const std::string ONE_IN_64 = "04" + std::string(62, '0');
inline const std::string ONE_IN_4 = "4" + std::string(63, '0');

inline std::vector<std::string> miner_options(const std::string& pool_url,
                                              std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"--pool-url", pool_url, "--address",   ADDRESS,
                                        "--threads",  "2",      "--poll-secs", "1"};
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

// The value of one series of the metrics text, or -1 when it is missing.
inline double metric(const std::string& text, const std::string& series) {
    const std::string line = line_starting(text, series + " ");
    return line.empty() ? -1 : std::stod(line.substr(series.size() + 1));
}

class OperatorRun : public HttpTest {
  protected:
    void SetUp() override { ASSERT_TRUE(pool_port_free()); }

    // The status API's base URL, from the miner's own line.
    static std::string api_url(RunningProcess& miner) {
        EXPECT_TRUE(miner.wait_for_out("api: listening on http://127.0.0.1:", 30s)) << miner.out();
        const std::string line = line_starting(miner.out(), "api: listening on ");
        return line.substr(std::string("api: listening on ").size());
    }

    static Result<HttpResponse> get(const std::string& url) {
        return HttpClient::make(5s)->get(url);
    }
};

}  // namespace varnholt::test
