#pragma once
// Cancels a scope when the block that made it is left, however it is left: what was registered
// under the scope (a listener, a watch) ends with the block.

#include <utility>

#include "support/scope.h"

namespace vorrin::support {

class CancelOnExit {
 public:
  explicit CancelOnExit(ScopePtr scope) : scope_(std::move(scope)) {}
  ~CancelOnExit() { scope_->cancel(); }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  ScopePtr scope_;
};

}  // namespace vorrin::support
