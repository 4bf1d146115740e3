#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "main/pool_client/http_client.hpp"

namespace varnholt::test {

// Tests that send HTTP requests from this process: the HTTP library is set up
// once per suite, and requests go straight to the loopback servers of the
// tests, never to a proxy named by the environment.
class HttpTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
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
