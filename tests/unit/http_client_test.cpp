// The HTTP client against real servers and a real proxy on 127.0.0.1.
#include "internal/http/client.h"

#include "net_peers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

namespace qv::http {
namespace {

using testing::mustParse;
using testing::settingsWith;
using testing::NetPeer;
using testing::TestCa;

using testing::describe;

Exchange exchange(Client& client, Request request) { return testing::sendAndAwait(client, std::move(request)); }

Exchange get(Client& client, const std::string& target) { return exchange(client, testing::getRequest(target)); }

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { provider_ = new NetPeer({"http"}); }
    static void TearDownTestSuite() {
        delete provider_;
        provider_ = nullptr;
    }
    static std::string base() { return "http://127.0.0.1:" + provider_->port_text(); }

    Client client_{settingsWith({})};
    static NetPeer* provider_;
};
NetPeer* HttpClientTest::provider_ = nullptr;

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndWholeBody) {
    Exchange e = get(client_, base() + "/v1/models");
    ASSERT_TRUE(e.answered()) << describe(e);
    EXPECT_EQ(e.response.status, 200);
    EXPECT_EQ(e.response.body, R"({"data":[{"id":"m1"},{"id":"m2"}]})");
    ASSERT_FALSE(e.response.headers.empty());
    EXPECT_EQ(e.response.headers[0].name, "Content-Type");
    EXPECT_EQ(e.response.headers[0].value, "application/json");

    Exchange missing = get(client_, base() + "/nowhere");
    ASSERT_TRUE(missing.answered()) << describe(missing);
    EXPECT_EQ(missing.response.status, 404);
    EXPECT_EQ(missing.response.body, "not found");
}

TEST_F(HttpClientTest, GetWithoutHeadersSendsHostUserAgentAndAsksForGzip) {
    Exchange e = get(client_, base() + "/echo");
    ASSERT_TRUE(e.answered()) << describe(e);
    EXPECT_NE(e.response.body.find(R"("rawHeaders":["Host",")" + provider_->port_text().insert(0, "127.0.0.1:") +
                                   R"(","User-Agent",")" + net::kDefaultUserAgent + R"(","Accept-Encoding","gzip"])"),
              std::string::npos)
        << e.response.body;
}

TEST_F(HttpClientTest, SendsMethodAndBodyAsGivenAndFieldsByName) {
    Request request;
    request.method = "PUT";
    request.target = mustParse(base() + "/echo?x=1");
    request.headers = {{"X-B", "1"}, {"X-A", "2"}, {"X-Empty", ""}};
    request.body = std::string("a\0b", 3);
    Exchange e = exchange(client_, std::move(request));
    ASSERT_TRUE(e.answered()) << describe(e);
    const std::string& echo = e.response.body;
    EXPECT_NE(echo.find(R"("method":"PUT","url":"/echo?x=1")"), std::string::npos) << echo;
    EXPECT_NE(echo.find(R"("Content-Length","3","X-A","2","X-B","1","X-Empty","","Accept-Encoding","gzip"])"),
              std::string::npos)
        << echo;
    EXPECT_NE(echo.find(R"("body":"a\u0000b")"), std::string::npos) << echo;
    EXPECT_EQ(echo.find("Content-Type"), std::string::npos) << echo;
    EXPECT_EQ(echo.find(R"("Accept",)"), std::string::npos) << echo;
}

TEST_F(HttpClientTest, ConsumesInterimAnswersAndKeepsFieldOrder) {
    Exchange e = get(client_, base() + "/interim");
    ASSERT_TRUE(e.answered()) << describe(e);
    EXPECT_EQ(e.response.status, 201);
    std::vector<std::string> lines;
    for (const auto& h : e.response.headers) {
        if (h.name.starts_with("X-") || h.name == "Link" || h.name == "link") lines.push_back(h.name + ": " + h.value);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"X-B: 1", "X-A: 2", "X-B: 3"}));
    EXPECT_EQ(e.response.body, "final");
}

TEST_F(HttpClientTest, RefusedConnectionFailsTheExchange) {
    Exchange e = get(client_, "http://127.0.0.1:1/v1/models");
    ASSERT_EQ(e.outcome, Exchange::Outcome::exchangeFailed) << describe(e);
    EXPECT_EQ(e.error->text(), "Get \"http://127.0.0.1:1/v1/models\": dial tcp 127.0.0.1:1: connect: connection refused");
    EXPECT_EQ(e.error->kind(), Error::Kind::other);
}

TEST_F(HttpClientTest, PasswordInTheUrlIsSentButNeverShown) {
    Exchange refused = get(client_, "http://user:s3cret@127.0.0.1:1/v1/models");
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->text().starts_with("Get \"http://user:***@127.0.0.1:1/v1/models\": "))
        << refused.error->text();
    EXPECT_EQ(refused.error->text().find("s3cret"), std::string::npos);

    // base64("user:s3cret")
    Exchange sent = get(client_, "http://user:s3cret@127.0.0.1:" + provider_->port_text() + "/echo");
    ASSERT_TRUE(sent.answered()) << describe(sent);
    EXPECT_NE(sent.response.body.find(R"("Authorization","Basic dXNlcjpzM2NyZXQ=")"), std::string::npos)
        << sent.response.body;
}

TEST_F(HttpClientTest, BodyCutShortFailsInTheBodyPhase) {
    Exchange e = get(client_, base() + "/cut");
    ASSERT_EQ(e.outcome, Exchange::Outcome::bodyFailed) << describe(e);
    EXPECT_EQ(e.error->text(), "unexpected EOF");
    EXPECT_EQ(e.error->kind(), Error::Kind::endOfStream);
    EXPECT_EQ(e.response.status, 200);
    EXPECT_EQ(e.response.body, "0123456789");
}

TEST_F(HttpClientTest, MalformedAnswerHeadIsAProtocolFailureOfTheExchange) {
    Exchange e = get(client_, base() + "/malformed");
    ASSERT_EQ(e.outcome, Exchange::Outcome::exchangeFailed) << describe(e);
    EXPECT_EQ(e.error->text(), "Get \"" + base() + "/malformed\": malformed MIME header line: Bad Name: x");
    EXPECT_EQ(e.error->kind(), Error::Kind::protocol);
    ASSERT_NE(e.error->cause(), nullptr);
    EXPECT_EQ(e.error->cause()->text(), "malformed MIME header line: Bad Name: x");
}

TEST_F(HttpClientTest, ManyExchangesAtOnceEachAnswerOnce) {
    constexpr int kRequests = 200;
    const std::string kModels = R"({"data":[{"id":"m1"},{"id":"m2"}]})";
    std::vector<int> answers(kRequests, 0);
    int finished = 0;
    for (int i = 0; i < kRequests; ++i) {
        Request request;
        request.target = mustParse(base() + (i % 10 == 0 ? "/big" : "/v1/models"));
        client_.send(std::move(request), [&, i](Exchange e) {
            EXPECT_TRUE(e.answered()) << describe(e);
            EXPECT_EQ(e.response.body.size(), i % 10 == 0 ? std::size_t{3} << 20 : kModels.size());
            ++answers[i];
            ++finished;
        });
    }
    ASSERT_TRUE(testing::runUntilOrLimit([&] { return finished == kRequests; }));
    for (int count : answers) EXPECT_EQ(count, 1);
}

TEST_F(HttpClientTest, UnsupportedSchemeFailsWithoutNetwork) {
    Exchange e = get(client_, "ftp://127.0.0.1/x");
    ASSERT_TRUE(e.error);
    EXPECT_EQ(e.error->text(), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

TEST(HttpClientProxyTest, ReachesANameOnlyTheProxyKnows) {
    NetPeer provider({"http"});
    NetPeer proxy({"connect-proxy"});
    Client client(settingsWith({{"HTTP_PROXY", "http://u:p%3Aw@127.0.0.1:" + proxy.port_text()}}));
    Exchange e = get(client, "http://provider.test:" + provider.port_text() + "/echo");
    ASSERT_TRUE(e.answered()) << describe(e);
    EXPECT_NE(e.response.body.find(R"("url":"/echo")"), std::string::npos) << e.response.body;
    EXPECT_EQ(e.response.body.find("Proxy-"), std::string::npos) << e.response.body;
}

class HttpsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const TestCa& ca = TestCa::get();
        provider_ = new NetPeer({"https", ca.certFile, ca.keyFile});
    }
    static void TearDownTestSuite() {
        delete provider_;
        provider_ = nullptr;
    }
    static std::string base() { return "https://127.0.0.1:" + provider_->port_text(); }
    static NetPeer* provider_;
};
NetPeer* HttpsClientTest::provider_ = nullptr;

TEST_F(HttpsClientTest, TrustsTheCaNamedBySslCertFileAndSpeaksHttp2) {
    Client client(settingsWith({{"SSL_CERT_FILE", TestCa::get().caFile}}));
    Exchange e = get(client, base() + "/echo");
    ASSERT_TRUE(e.answered()) << describe(e);
    EXPECT_NE(e.response.body.find(R"("httpVersion":"2.0")"), std::string::npos) << e.response.body;
    EXPECT_NE(e.response.body.find(R"("user-agent",")" + std::string(net::kDefaultUserAgent) + "\""), std::string::npos)
        << e.response.body;
}

TEST_F(HttpsClientTest, RefusesACertificateOutsideTheTrustStore) {
    Client client(settingsWith({}));
    Exchange e = get(client, base() + "/echo");
    ASSERT_EQ(e.outcome, Exchange::Outcome::exchangeFailed) << describe(e);
    EXPECT_TRUE(e.error->text().starts_with("Get \"" + base() + "/echo\": ")) << e.error->text();
    EXPECT_NE(e.error->text().find("certificate"), std::string::npos) << e.error->text();
}

// A URL as the value of a query parameter.
std::string queryValue(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
        }
    }
    return out;
}

// Plain http goes by the client's own engine, https by curl: one chain may
// switch between them at every step, its body going along on 307 and 308.
TEST_F(HttpsClientTest, ARedirectChainCrossesBetweenPlainHttpAndTls) {
    NetPeer plain({"http"});
    Client client(settingsWith({{"SSL_CERT_FILE", TestCa::get().caFile}}));
    const std::string back = "http://127.0.0.1:" + plain.port_text() + "/echo";
    const std::string viaTls = base() + "/redirect?status=308&to=" + queryValue(back);
    Request request;
    request.method = "POST";
    request.target = mustParse("http://127.0.0.1:" + plain.port_text() + "/redirect?status=307&to=" +
                               queryValue(viaTls));
    request.body = "payload";
    Exchange e = exchange(client, std::move(request));
    ASSERT_TRUE(e.answered()) << describe(e);
    EXPECT_NE(e.response.body.find(R"("method":"POST")"), std::string::npos) << e.response.body;
    EXPECT_NE(e.response.body.find(R"("body":"payload")"), std::string::npos) << e.response.body;
    // The last step went from https to http, which drops the Referer.
    EXPECT_EQ(e.response.body.find("Referer"), std::string::npos) << e.response.body;
}

TEST(HttpsHandshakeTest, AServerThatNeverAnswersTheHandshakeFailsAfterTheLimit) {
    NetPeer silent({"silent"});
    Client client(settingsWith({}));
    const std::string target = "https://127.0.0.1:" + silent.port_text() + "/v1/models";
    // A limit on the answer starts once the request goes out, so it never
    // stands in for the handshake's.
    std::vector<std::optional<Exchange>> outcomes(2);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        Request request;
        request.target = mustParse(target);
        if (i == 1) request.answerLimit = std::chrono::milliseconds(200);
        client.send(std::move(request), [&outcomes, i](Exchange e) { outcomes[i] = std::move(e); });
    }
    ASSERT_TRUE(testing::runUntilOrLimit([&] { return outcomes[0] && outcomes[1]; }));
    for (const auto& e : outcomes) {
        ASSERT_TRUE(e->error) << describe(*e);
        EXPECT_EQ(e->error->text(), "Get \"" + target + "\": TLS handshake timeout");
        EXPECT_EQ(e->error->kind(), Error::Kind::timeout);
    }
}

}  // namespace
}  // namespace qv::http
