// BetterStackWriter against a loopback receiver: batching, headers, no token, no resend.
#include "logger/betterstack.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_support.h"

namespace zentrel::logger {
namespace {

using testing::Receiver;

class BetterStackWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(receiver_.start()); }

  // Numbered lines of about 1 KiB until at least `total` bytes; returns what was written.
  static std::string writeLines(BetterStackWriter& writer, size_t total) {
    std::string written;
    for (int i = 0; written.size() < total; ++i) {
      std::string line = "{\"msg\":\"line " + std::to_string(i) + "\",\"pad\":\"" +
                         std::string(1000, 'p') + "\"}\n";
      EXPECT_EQ(writer.Write(line), line.size());
      written += line;
    }
    return written;
  }

  Receiver receiver_;
};

TEST_F(BetterStackWriterTest, HostFallsBackToTheBuildDefault) {
  EXPECT_EQ(BetterStackWriter("", "").Host(), "https://in.logs.betterstack.com");
  EXPECT_EQ(BetterStackWriter(receiver_.url(), "").Host(), receiver_.url());
}

TEST_F(BetterStackWriterTest, WithoutTokenNothingIsEverSent) {
  {
    BetterStackWriter writer(receiver_.url(), "");
    writeLines(writer, 150 * 1024);
    writer.Flush();
  }  // the destructor's flush has nothing either
  EXPECT_TRUE(receiver_.requests().empty());
}

TEST_F(BetterStackWriterTest, BurstSendsFullBatchAtOnceAndTheRestOnTheTimer) {
  auto writer = std::make_unique<BetterStackWriter>(receiver_.url(), "tok-burst");
  const std::string written = writeLines(*writer, 150 * 1024);

  // The second send comes from the 2 s timer; the deadline only guards against a hang.
  ASSERT_TRUE(receiver_.waitForRequests(2)) << "got " << receiver_.requests().size();
  auto requests = receiver_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The full batch travels on its own thread; order the two sends by size, not arrival.
  if (requests[0].body.size() < requests[1].body.size()) std::swap(requests[0], requests[1]);
  EXPECT_GT(requests[0].body.size(), BetterStackWriter::kMaxBuffered);
  EXPECT_LT(requests[0].body.size(), BetterStackWriter::kMaxBuffered + 1100);
  EXPECT_TRUE(requests[0].body + requests[1].body == written)
      << "the two bodies together are not exactly the written bytes";
  for (const auto& r : requests) {
    EXPECT_EQ(r.authorization, "Bearer tok-burst");
    EXPECT_EQ(r.contentType, "application/json");
  }

  writer.reset();  // nothing left to send
  EXPECT_EQ(receiver_.requests().size(), 2u);
}

TEST_F(BetterStackWriterTest, FlushAndDestructorSendWhatIsBuffered) {
  auto writer = std::make_unique<BetterStackWriter>(receiver_.url(), "tok-flush");
  writer->Write("{\"msg\":\"a\"}\n");
  writer->Flush();  // sends on this thread before returning
  EXPECT_EQ(receiver_.allBodies(), "{\"msg\":\"a\"}\n");

  writer->Write("{\"msg\":\"b\"}\n");
  writer.reset();
  EXPECT_EQ(receiver_.allBodies(), "{\"msg\":\"a\"}\n{\"msg\":\"b\"}\n");
}

TEST_F(BetterStackWriterTest, FailedSendIsNotRepeated) {
  receiver_.answerWith({500});
  BetterStackWriter writer(receiver_.url(), "tok-fail");
  writer.Write("{\"msg\":\"lost\"}\n");
  writer.Flush();
  writer.Write("{\"msg\":\"next\"}\n");
  writer.Flush();
  const auto requests = receiver_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "{\"msg\":\"lost\"}\n");
  EXPECT_EQ(requests[1].body, "{\"msg\":\"next\"}\n");
}

}  // namespace
}  // namespace zentrel::logger
