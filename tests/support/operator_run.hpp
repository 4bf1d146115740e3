#pragma once
// What the end-to-end tests of a running miner's operator side share: the
// targets they set the pool to, the miner's options, a series read out of
// the metrics text, and a fixture that finds the status API.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/end_to_end.hpp"
#include "support/http_test.hpp"

namespace varnholt::test {

inline const std::string NEVER = std::string(64, '0');
inline const std::string ONE_IN_64 = "04" + std::string(62, '0');
inline const std::string ONE_IN_4 = "4" + std::string(63, '0');
inline const std::string ONE_IN_16 = "1" + std::string(63, '0');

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

// The sum of the samples of `family` whose labels hold every one of
// `labels` (`result="accepted"`, …), or -1 when there is none.
inline double metric_sum(const std::string& text, const std::string& family,
                         const std::vector<std::string>& labels = {}) {
    double sum = 0;
    bool any = false;
    for (std::size_t i = 0;; ++i) {
        const std::string line = line_starting(text, family + "{", i);
        if (line.empty())
            return any ? sum : -1;
        const std::string set = line.substr(0, line.find('}') + 1);
        if (std::all_of(labels.begin(), labels.end(), [&set](const std::string& label) {
                return set.find("{" + label + ",") != std::string::npos ||
                       set.find("," + label + ",") != std::string::npos ||
                       set.find("," + label + "}") != std::string::npos ||
                       set.find("{" + label + "}") != std::string::npos;
            })) {
            sum += std::stod(line.substr(set.size() + 1));
            any = true;
        }
    }
}

// The lines of `text` that start with `prefix` and hold each of `parts`.
inline std::size_t lines_with(const std::string& text, const std::string& prefix,
                              const std::vector<std::string>& parts) {
    std::size_t count = 0;
    for (std::size_t i = 0;; ++i) {
        const std::string line = line_starting(text, prefix, i);
        if (line.empty())
            return count;
        count += std::all_of(parts.begin(), parts.end(), [&line](const std::string& part) {
            return line.find(part) != std::string::npos;
        });
    }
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
