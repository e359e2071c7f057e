/*
 * Delivers a command's outcome to its sink at most once: answering moves the sink out first, while
 * a responder destroyed or overwritten still holding one reports failure, so the command does not
 * stay unanswered.
 */
#include "host/app.h"

namespace host {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_->deliver(false, "command dropped");
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) sink_->deliver(false, "command dropped");
}

void Responder::resolve(std::string json_value) {
  if (auto sink = std::move(sink_)) sink->deliver(true, std::move(json_value));
}

void Responder::reject(std::string error_text) {
  if (auto sink = std::move(sink_)) sink->deliver(false, std::move(error_text));
}

}  // namespace host
