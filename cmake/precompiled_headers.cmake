# Precompiled headers: nlohmann/json, fmt and GoogleTest are parsed in most files, and parsing
# them is about two seconds of every such file's compile. Each target gets its own precompiled
# header (they differ in flags and definitions), built once per build directory.
#   vorrin_precompile(TARGET [GTEST]): the common list, with GoogleTest's headers for a suite.

set(vorrin_pch_common
    <algorithm> <chrono> <functional> <memory> <mutex> <optional> <string> <string_view>
    <thread> <utility> <vector> <fmt/format.h> <nlohmann/json.hpp>)

function(vorrin_precompile target)
  set(headers ${vorrin_pch_common})
  if("GTEST" IN_LIST ARGN)
    list(APPEND headers <gmock/gmock.h> <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
