// The command line's HTTP transport (libcurl on Linux, WinHTTP on Windows) against servers of the
// test's own on 127.0.0.1: the same rules on both systems.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "live/http_post.h"
#include "live_peer.h"

namespace orvanel {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ReadRequest;
using testing::SendText;
using testing::Socket;

std::string Local(const LoopbackServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

TEST(HttpExchange, SendsMethodPathHeadersAndBodyAndKeepsTheAnswer) {
  std::string request;
  LoopbackServer server([&](Socket& peer, int) {
    request = ReadRequest(peer).text;
    SendText(peer,
             "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nLink:  <http://127.0.0.1/next>; "
             "rel=\"next\" \r\nRetry-After: 7\r\nX-Two: a\r\nx-two: b\r\nConnection: close\r\n\r\n"
             "hello");
  });
  HttpRequest post;
  post.method = "POST";
  post.url = Local(server, "/api/telemetry/?format=json#part");
  post.headers = {"X-Station: DL1ABC"};
  post.body = "noradID=40909&frame=C0FFEE";
  const std::atomic<bool> stop{false};
  const HttpAnswer answer = HttpExchange(post, stop);
  ASSERT_TRUE(answer.error.empty()) << answer.error;
  EXPECT_EQ(answer.status, 201);
  EXPECT_TRUE(answer.Accepted());
  EXPECT_EQ(answer.body, "hello");
  EXPECT_EQ(answer.Header("link"), "<http://127.0.0.1/next>; rel=\"next\"");
  EXPECT_EQ(answer.Header("retry-after"), "7");
  EXPECT_EQ(answer.Header("x-two"), "a");       // the first of two
  EXPECT_EQ(answer.Header("Retry-After"), "");  // names are kept in lower case

  EXPECT_TRUE(request.starts_with("POST /api/telemetry/?format=json HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nX-Station: DL1ABC\r\n"), std::string::npos) << request;
  // A posted body is a form unless the caller says otherwise.
  EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos)
      << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\nnoradID=40909&frame=C0FFEE")) << request;
}

struct AnswerCase {
  const char* name;
  std::string reply;
  int status;
  std::string body;
  std::string location;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpAnswers : public ::testing::TestWithParam<AnswerCase> {};

// A redirection is an answer, not followed; a server error is an answer too.
TEST_P(HttpAnswers, AreTakenAsTheServerGaveThem) {
  std::atomic<int> connections{0};
  LoopbackServer server(
      [&](Socket& peer, int) {
        ++connections;
        ReadRequest(peer);
        SendText(peer, GetParam().reply);
      },
      2);
  HttpRequest get;
  get.url = Local(server, "/db/transmitters/");
  const std::atomic<bool> stop{false};
  const HttpAnswer answer = HttpExchange(get, stop);
  EXPECT_TRUE(answer.error.empty()) << answer.error;
  EXPECT_EQ(answer.status, GetParam().status);
  EXPECT_EQ(answer.body, GetParam().body);
  EXPECT_EQ(answer.Header("location"), GetParam().location);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(connections, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpAnswers,
    ::testing::Values(
        AnswerCase{"Found",
                   "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n",
                   302, "", "/elsewhere"},
        AnswerCase{"MovedPermanently",
                   "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: "
                   "3\r\nConnection: close\r\n\r\nold",
                   301, "old", "http://127.0.0.1:1/x"},
        AnswerCase{"ServiceUnavailable",
                   "HTTP/1.1 503 Busy\r\nRetry-After: 120\r\nContent-Length: 4\r\n"
                   "Connection: close\r\n\r\nbusy",
                   503, "busy", ""},
        AnswerCase{"BodyUntilTheConnectionEnds",
                   "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length given", 200,
                   "no length given", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpExchange, TheUrlsUserAndPasswordGoAsBasicAuthentication) {
  std::string request;
  LoopbackServer server([&](Socket& peer, int) {
    request = ReadRequest(peer).text;
    SendText(peer, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  HttpRequest get;
  get.url = "http://station:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/";
  const std::atomic<bool> stop{false};
  const HttpAnswer answer = HttpExchange(get, stop);
  EXPECT_EQ(answer.status, 204) << answer.error;
  // base64("station:s3cret")
  EXPECT_NE(request.find("\r\nAuthorization: Basic c3RhdGlvbjpzM2NyZXQ=\r\n"), std::string::npos)
      << request;
}

TEST(HttpExchange, ErrorsNeverNameTheUrlsCredentialsOrAHeadersValue) {
  const std::uint16_t nobody = testing::FreePort();
  HttpRequest post;
  post.method = "POST";
  post.url =
      "http://station:s3cret@127.0.0.1:" + std::to_string(nobody) + "/telemetry?token=t0ken#k3y";
  post.headers = {"Authorization: Token 7a11ee5"};
  post.body = "frame=00";
  const std::atomic<bool> stop{false};
  const HttpAnswer refused = HttpExchange(post, stop);
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.mayHaveArrived);
  EXPECT_FALSE(refused.error.empty());
  for (const char* secret : {"s3cret", "station", "t0ken", "k3y", "7a11ee5"})
    EXPECT_EQ(refused.error.find(secret), std::string::npos) << secret << " in " << refused.error;

  post.url = "ftp://station:s3cret@127.0.0.1/";
  const HttpAnswer notHttp = HttpExchange(post, stop);
  EXPECT_EQ(notHttp.status, 0);
  EXPECT_FALSE(notHttp.error.empty());
  EXPECT_EQ(notHttp.error.find("s3cret"), std::string::npos) << notHttp.error;
}

TEST(HttpExchange, AnAnswerLongerThanTheLimitIsAnErrorUnlessItIsDropped) {
  LoopbackServer server(
      [&](Socket& peer, int) {
        ReadRequest(peer);
        SendText(peer, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
                           std::string(100000, 'x'));
      },
      2);
  HttpRequest get;
  get.url = Local(server, "/big");
  get.mostAnswerBytes = 1000;
  const std::atomic<bool> stop{false};
  const HttpAnswer kept = HttpExchange(get, stop);
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.error, "the answer is longer than 1000 bytes");
  EXPECT_TRUE(kept.body.empty());

  get.keepAnswer = false;
  const HttpAnswer dropped = HttpExchange(get, stop);
  EXPECT_EQ(dropped.status, 200) << dropped.error;
  EXPECT_TRUE(dropped.body.empty());
}

// A server that takes the request and never answers: the exchange ends at its time, or within
// about a second of the stop request, and the request may have arrived.
TEST(HttpExchange, ASilentServerHoldsItOnlyUntilItsTimeOrTheStopRequest) {
  LoopbackServer* self = nullptr;
  LoopbackServer server(
      [&](Socket& peer, int) {
        ReadRequest(peer);
        testing::HoldUntilClientGone(*self, peer);
      },
      2);
  self = &server;
  HttpRequest post;
  post.method = "POST";
  post.url = Local(server, "/slow");
  post.body = "frame=00";
  post.timeoutSeconds = 2;
  std::atomic<bool> stop{false};
  auto started = std::chrono::steady_clock::now();
  const HttpAnswer timedOut = HttpExchange(post, stop);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(timedOut.status, 0);
  EXPECT_TRUE(timedOut.mayHaveArrived);
  EXPECT_FALSE(timedOut.error.empty());
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);

  post.timeoutSeconds = 60;
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    stop = true;
  });
  started = std::chrono::steady_clock::now();
  const HttpAnswer stopped = HttpExchange(post, stop);
  took = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_EQ(stopped.status, 0);
  EXPECT_TRUE(stopped.mayHaveArrived);
  EXPECT_LT(took, 2500ms);
}

}  // namespace
}  // namespace orvanel
