// Who may do what over HTTP: the owner's token and cookie, guests by Basic
// credentials and by the sign-in cookie, silent refusals, limits.
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>
#include <Poco/URI.h>

#include <cstdio>
#include <sstream>

#include "RunningHost.h"

using namespace E2E;

namespace {

std::string basic(const std::string& user, const std::string& password) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << user << ":" << password;
    encoder.close();
    return "Basic " + out.str();
}

// curl as a separate client; returns the status it printed.
int curlStatus(const std::string& arguments) {
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[16] = {0};
    size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, pipe);
    ::pclose(pipe);
    return std::atoi(std::string(buffer, n).c_str());
}

std::string setCookieFor(const Answer& answer, const std::string& name) {
    for (const auto& c : answer.cookies) {
        if (c.compare(0, name.size() + 1, name + "=") == 0)
            return c;
    }
    return std::string();
}

}  // namespace

class Access : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host = new RunningHost();
        guestId = host->addGuest("alice", "s3cret");
        host->start();
        privatePath = host->makePrivateShare(guestId);
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(host->port) + path;
    }

    static RunningHost* host;
    static int guestId;
    static std::string privatePath;
};

RunningHost* Access::host = nullptr;
int Access::guestId = -1;
std::string Access::privatePath;

TEST_F(Access, OwnerOperationNeedsTheToken) {
    HttpClient http = host->client();
    Answer owner = http.get("/app/dapplinepro/getshares", host->ownerHeaders());
    EXPECT_EQ(200, owner.status);
    EXPECT_NE(std::string::npos, owner.body.find("<sharename>private</sharename>"));

    Answer nobody = http.get("/app/dapplinepro/getshares");
    EXPECT_EQ(std::string::npos, nobody.body.find("<share>"));
    EXPECT_NE(std::string::npos, nobody.body.find("<success>0</success>"));

    Answer wrong = http.get("/app/dapplinepro/getshares",
                            {{"Authorization", "Bearer 00000000000000000000000000000000"}});
    EXPECT_EQ(std::string::npos, wrong.body.find("<share>"));
}

TEST_F(Access, OwnerCookieIsStrictAndWorksInPlaceOfTheToken) {
    HttpClient http = host->client();
    Answer refused = http.post("/ui/owner/login", "token=nottherighttoken");
    EXPECT_EQ(403, refused.status);
    EXPECT_TRUE(setCookieFor(refused, "orvane_owner").empty());

    Answer signedIn = http.post("/ui/owner/login", "token=" + host->token);
    EXPECT_EQ(303, signedIn.status);
    const std::string cookie = setCookieFor(signedIn, "orvane_owner");
    ASSERT_FALSE(cookie.empty());
    EXPECT_TRUE(cookieHas(cookie, "HttpOnly"));
    EXPECT_TRUE(cookieHas(cookie, "SameSite=Strict"));
    const std::string id = cookieValue(cookie, "orvane_owner");
    EXPECT_NE(host->token, id);

    Answer shares = http.get("/app/dapplinepro/getshares", {{"Cookie", "orvane_owner=" + id}});
    EXPECT_NE(std::string::npos, shares.body.find("<sharename>private</sharename>"));
}

TEST_F(Access, PrivateShareAsksForCredentialsThenLetsTheGuestIn) {
    HttpClient http = host->client();
    Answer challenge = http.get(privatePath);
    EXPECT_EQ(401, challenge.status);
    EXPECT_EQ("Basic realm=\"Orvane Dappline\", charset=\"UTF-8\"",
              challenge.header("www-authenticate"));
    EXPECT_NE(std::string::npos, challenge.body.find("Invalid Authorization to Access Page"));

    EXPECT_EQ(200, curlStatus("-u alice:s3cret '" + url(privatePath) + "'"));
    EXPECT_EQ(200, curlStatus("-u alice:s3cret '" + url(privatePath + "secret.txt") + "'"));
    Answer wrong = http.get(privatePath, {{"Authorization", basic("alice", "wrong")}});
    EXPECT_EQ(401, wrong.status);
}

TEST_F(Access, GuestSignInSetsALaxHttpOnlySessionCookie) {
    HttpClient http = host->client();
    Answer bad = http.post("/ui/guest/login", "name=alice&password=nope");
    EXPECT_EQ(403, bad.status);
    EXPECT_TRUE(setCookieFor(bad, "orvane_guest").empty());

    Answer good = http.post("/ui/guest/login", "name=alice&password=s3cret");
    EXPECT_EQ(303, good.status);
    EXPECT_EQ("/ui/guest/", good.header("location"));
    const std::string cookie = setCookieFor(good, "orvane_guest");
    EXPECT_TRUE(cookieHas(cookie, "HttpOnly"));
    EXPECT_TRUE(cookieHas(cookie, "SameSite=Lax"));
    const std::string id = cookieValue(cookie, "orvane_guest");
    EXPECT_EQ(32u, id.size());
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef"));

    const std::map<std::string, std::string> session = {{"Cookie", "orvane_guest=" + id}};
    Answer mine = http.get("/app/dapplinepro/getguestshares", session);
    EXPECT_EQ(200, mine.status);
    EXPECT_NE(std::string::npos, mine.body.find("<sharename>private</sharename>"));
    EXPECT_EQ(200, http.get(privatePath, session).status);

    Answer out = http.post("/ui/guest/logout", "", session);
    EXPECT_EQ(303, out.status);
    EXPECT_NE(std::string::npos, setCookieFor(out, "orvane_guest").find("Max-Age=0"));
    EXPECT_EQ(403, http.get("/app/dapplinepro/getguestshares", session).status);
}

TEST_F(Access, SilentRefusalIs403) {
    HttpClient http = host->client();
    // Neither a guest nor an allowed file: the plug-in answers nothing.
    EXPECT_EQ(403, http.get("/app/dapplinepro/getguestshares").status);
    EXPECT_EQ(403, http.get("/app/dapplinepro/GETFILE").status);
}

TEST_F(Access, LargeFormPostIs413) {
    HttpClient http = host->client();
    std::string body = "sharelocation=" + std::string(1024 * 1024, 'a');
    EXPECT_EQ(413, http.post("/app/dapplinepro/quickshare", body, host->ownerHeaders()).status);
}

TEST_F(Access, OtherMethodsAreRefused) {
    HttpClient http = host->client();
    Answer put = http.send("PUT", host->sharePath + "new.txt", "data", {});
    EXPECT_EQ(403, put.status);  // public share: WebDAV reads, never writes
    EXPECT_FALSE(Poco::File(host->demoDir + "/new.txt").exists());
    EXPECT_EQ(405, http.send("PUT", "/app/dapplinepro/new.txt", "data", {}).status);
}

// Its own host: the block it provokes would stop the other tests.
TEST(AccessLimits, TenWrongCredentialsBlockTheAddressWith429) {
    RunningHost host;
    int guest = host.addGuest("bob", "right");
    host.start();
    const std::string path = host.makePrivateShare(guest);
    HttpClient http = host.client();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(401, http.get(path, {{"Authorization", basic("bob", "wrong")}}).status) << i;
    }
    Answer blocked = http.get(path, {{"Authorization", basic("bob", "right")}});
    EXPECT_EQ(429, blocked.status);
    EXPECT_FALSE(blocked.header("retry-after").empty());
    // The host's own pages are not part of the block.
    EXPECT_EQ(200, http.get("/").status);
}

TEST(AccessLimits, FailedGuestSignInsLockTheAddress) {
    RunningHost host;
    host.addGuest("carol", "right");
    host.start();
    HttpClient http = host.client();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(403, http.post("/ui/guest/login", "name=carol&password=wrong").status) << i;
    }
    Answer locked = http.post("/ui/guest/login", "name=carol&password=right");
    EXPECT_EQ(429, locked.status);
    EXPECT_TRUE(setCookieFor(locked, "orvane_guest").empty());
}
