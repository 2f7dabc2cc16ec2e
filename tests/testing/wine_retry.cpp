#include "testing/wine_retry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "platform/system_error.h"
#include "platform/texts.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorrin::testkit {

bool failed_in_wine(std::string_view error_text) {
#ifdef _WIN32
  const std::string start(platform::texts::kStartOperation);
  const std::string reason = ": " + platform::internal::system_message(ERROR_INTERNAL_ERROR);
  return error_text.starts_with(start + " ") && error_text.ends_with(reason);
#else
  (void)error_text;
  return false;
#endif
}

void count_wine_retry(std::string_view program, std::string_view error_text) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "?";
  const std::string line = name + ": wine failed to start " + std::string(program) + " (" +
                           std::string(error_text) + "); started again";
  std::cout << "[ wine retry ] " << line << std::endl;
  if (const char* log = std::getenv("VORRIN_WINE_RETRY_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << line << '\n';
  }
}

}  // namespace vorrin::testkit
