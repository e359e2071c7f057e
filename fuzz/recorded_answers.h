// The answers a fuzzed call received, for targets that check that every call is answered exactly once.
#pragma once

#include <string>

#include "host/app.h"

namespace fuzz {

class RecordedAnswers final : public host::Responder::Sink {
 public:
  void deliver(bool ok, std::string payload) override {
    ++count;
    this->ok = ok;
    this->payload = std::move(payload);
  }
  int count = 0;
  bool ok = false;
  std::string payload;
};

}  // namespace fuzz
