#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "main/http/http_client.hpp"
#include "process/proxy_variables.hpp"

namespace varnholt::test {

// Tests that send HTTP requests from this process: the HTTP library is set up
// once per suite, and requests go straight to the loopback servers of the
// tests, never to a proxy named by the environment.
class HttpTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const std::string_view name : process::PROXY_VARIABLES)
            ::unsetenv(std::string(name).c_str());
        library_ = new HttpLibrary();
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

  private:
    static inline HttpLibrary* library_ = nullptr;
};

}  // namespace varnholt::test
