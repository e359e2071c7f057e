/*
 * Checks how far an argument gets in the two reading commands, first by running their tasks
 * directly and then through the router. The size limit is applied first, strict Base64 decoding
 * second and the reading itself last. Reading answers "failed" here, so that text means the
 * argument passed both earlier checks.
 */
#include "services/native/text_reading.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/commands.h"
#include "support/command_call.h"
#include "support/fake_host.h"
#include "support/run_task.h"

namespace {

using services::kMaxImageBase64Bytes;
using services::kMaxPdfBase64Bytes;

// Runs the task to its end and turns the result into one string. The text for success matches no
// expected answer, so an unexpected success shows up as a mismatch.
std::string answer_of(asio::awaitable<std::expected<void, std::string>> task) {
  auto answer = test::run_task(std::move(task));
  return answer ? "(a value)" : answer.error();
}

TEST(TextReading, AnswersFailedOnceTheArgumentDecodes) {
  struct Case {
    std::string argument;
    std::string image_answer;
    std::string pdf_answer;
  };
  // The limits are inclusive, and the image limit is the lower one: a text one past it is too
  // large as an image but still gets decoded as a PDF.
  const Case cases[] = {
      {"", "failed", "failed"},
      {"aGVsbG8=", "failed", "failed"},
      {"aGVsbG8", "bad image", "bad pdf"},     // the final "=" missing
      {"aGVs\nbG8=", "bad image", "bad pdf"},  // a line break
      {"aGVsbG8_", "bad image", "bad pdf"},
      {std::string(kMaxImageBase64Bytes, 'A'), "failed", "failed"},
      // Past the limit nothing is decoded: bad Base64 there still answers "too large".
      {std::string(kMaxImageBase64Bytes + 1, '!'), "too large", "bad pdf"},
      {std::string(kMaxPdfBase64Bytes, 'A'), "too large", "failed"},
      {std::string(kMaxPdfBase64Bytes + 1, '!'), "too large", "too large"},
  };
  for (const Case& c : cases) {
    // Shows the start and the length only, because some arguments are as long as the limits allow.
    const std::string shown = c.argument.substr(0, 12) + " (" + std::to_string(c.argument.size()) + ")";
    EXPECT_EQ(answer_of(services::read_text(c.argument)), c.image_answer) << shown;
    EXPECT_EQ(answer_of(services::read_pdf(c.argument)), c.pdf_answer) << shown;
  }
}

TEST(TextReading, AnswersThroughTheRouter) {
  struct Case {
    std::string name;
    std::string args;
    std::vector<shell::CommandOutcome> answer;
  };
  const Case cases[] = {
      {"read_text", R"({"imageBase64":"aGk="})", test::rejected("failed")},
      {"read_pdf", R"({"pdfBase64":"aGk"})", test::rejected("bad pdf")},
      {"read_text", R"({"pdfBase64":"aGk="})",
       test::rejected("invalid args `imageBase64` for command `read_text`: "
                      "command read_text missing required key imageBase64")},
      {"read_pdf", R"({"pdfBase64":null})",
       test::rejected(
           "invalid args `pdfBase64` for command `read_pdf`: invalid type: null, expected a string")},
  };
  for (const Case& c : cases) {
    test::TestCall call(c.name, c.args);
    ASSERT_TRUE(shell::invoke_handler(test::recorded_fake_app(), call.call));
    EXPECT_EQ(call.answers->wait(), c.answer) << c.name << " " << c.args;
  }
}

}  // namespace
