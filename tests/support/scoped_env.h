// Sets (or removes) an environment variable for the life of the object and puts the old value back.
#pragma once

#include <optional>
#include <string>

namespace test {

class ScopedEnv {
 public:
  // `value` nothing removes the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test
