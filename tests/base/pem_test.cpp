#include "base/pem.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace {

using Ders = std::vector<std::vector<std::uint8_t>>;

TEST(PemCertificates, ReadsBlocksWhateverTheLineBreaks) {
  const std::vector<std::uint8_t> first = {0x30, 0x03, 0x02, 0x01, 0x07};
  const std::vector<std::uint8_t> second(100, 0xA5);
  const std::string a = base::base64_encode(first);
  const std::string b = base::base64_encode(second);
  const std::string block_a = "-----BEGIN CERTIFICATE-----\n" + a + "\n-----END CERTIFICATE-----\n";
  const std::string b_lines = b.substr(0, 64) + "\r\n" + b.substr(64) + "\r\n";
  const std::string block_b = "-----BEGIN CERTIFICATE-----\r\n" + b_lines + "-----END CERTIFICATE-----\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<Ders> expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"empty", "", Ders{}},
           {"white space only", " \n\t ", Ders{}},
           {"one block", block_a, Ders{first}},
           {"two blocks with CRLF and lines of 64", block_a + block_b, Ders{first, second}},
           {"on one line, breaks as spaces",
            "-----BEGIN CERTIFICATE----- " + b.substr(0, 10) + " " + b.substr(10) +
                " -----END CERTIFICATE----- -----BEGIN CERTIFICATE----- " + a + " -----END CERTIFICATE-----",
            Ders{second, first}},
           {"text before a block", "subject=CN = x\n" + block_a, std::nullopt},
           {"text after a block", block_a + "trailer", std::nullopt},
           {"another kind of block", "-----BEGIN PRIVATE KEY-----\n" + a + "\n-----END PRIVATE KEY-----\n",
            std::nullopt},
           {"no end", "-----BEGIN CERTIFICATE-----\n" + a + "\n", std::nullopt},
           {"body not Base64", "-----BEGIN CERTIFICATE-----\n*" + a + "\n-----END CERTIFICATE-----\n",
            std::nullopt},
           {"empty body", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", std::nullopt},
       }) {
    EXPECT_EQ(base::pem_certificates(c.text), c.expected) << c.name;
  }
}

}  // namespace
