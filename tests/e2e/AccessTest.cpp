// Who may do what over HTTP: the owner's token and cookie, guests by Basic
// credentials and by the sign-in cookie, silent refusals, limits, lock-outs
// of the guesser alone (and the log that fail2ban reads), cookies under TLS.
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <Poco/Base64Encoder.h>
#include <Poco/URI.h>

#include <Poco/String.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "DavSupport.h"
#include "FrontPeer.h"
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

// A request that the trusted proxy (127.0.0.2) forwards for `client`.
std::string forwarded(const RunningHost& host, const std::string& client, const std::string& head,
                      const std::string& body = "") {
    const std::string::size_type line = head.find("\r\n");
    FrontPeer peer(host.port, "127.0.0.2");
    peer.send(head.substr(0, line + 2) + "X-Forwarded-For: " + client + "\r\n" +
              head.substr(line + 2) + "\r\n" + body);
    return peer.answer();
}

std::string forwardedGet(const RunningHost& host, const std::string& client,
                         const std::string& target, const std::string& credentials = "") {
    return forwarded(host, client,
                     "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" +
                         (credentials.empty() ? "" : "Authorization: " + credentials + "\r\n"));
}

std::string forwardedPost(const RunningHost& host, const std::string& client,
                          const std::string& target, const std::string& form) {
    return forwarded(host, client,
                     "POST " + target +
                         " HTTP/1.1\r\nHost: localhost\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: " +
                         std::to_string(form.size()) + "\r\n",
                     form);
}

// One small file uploaded into the share's own folder.
std::string forwardedUpload(const RunningHost& host, const std::string& client,
                            const std::string& share, const std::string& credentials,
                            const std::string& fileName) {
    const std::string body =
        "--b0undary\r\nContent-Disposition: form-data; name=\"file0\"; "
        "filename=\"" +
        fileName + "\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b0undary--\r\n";
    return forwarded(host, client,
                     "POST /app/dapplinepro/upload?appname=dapplinepro&sharename=" + share +
                         "&dirname=" + share +
                         " HTTP/1.1\r\nHost: localhost\r\nAuthorization: " + credentials +
                         "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n"
                         "Content-Length: " +
                         std::to_string(body.size()) + "\r\n",
                     body);
}

// A file of the source tree, found above the host binary's build folder.
std::string sourceFile(const std::string& relative) {
    std::string dir = hostBinary();
    while (dir.find('/') != std::string::npos) {
        dir = dir.substr(0, dir.rfind('/'));
        if (Poco::File(dir + "/" + relative).exists())
            return dir + "/" + relative;
    }
    return relative;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

class Access : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host = new RunningHost();
        guestId = host->addGuest("alice", "s3cret guest pass");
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

    EXPECT_EQ(200, curlStatus("-u 'alice:s3cret guest pass' '" + url(privatePath) + "'"));
    EXPECT_EQ(200,
              curlStatus("-u 'alice:s3cret guest pass' '" + url(privatePath + "secret.txt") + "'"));
    Answer wrong = http.get(privatePath, {{"Authorization", basic("alice", "wrong")}});
    EXPECT_EQ(401, wrong.status);
}

TEST_F(Access, GuestSignInSetsALaxHttpOnlySessionCookie) {
    HttpClient http = host->client();
    Answer bad = http.post("/ui/guest/login", "name=alice&password=nope");
    EXPECT_EQ(403, bad.status);
    EXPECT_TRUE(setCookieFor(bad, "orvane_guest").empty());

    Answer good = http.post("/ui/guest/login", "name=alice&password=s3cret+guest+pass");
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
    EXPECT_FALSE(cookieHas(cookie, "Secure")) << "plain HTTP";

    // A guest keeps at most twenty sessions: the oldest gives way.
    std::vector<std::string> ids;
    for (int i = 0; i < 21; ++i) {
        Answer again = http.post("/ui/guest/login", "name=alice&password=s3cret+guest+pass");
        ids.push_back(cookieValue(setCookieFor(again, "orvane_guest"), "orvane_guest"));
    }
    EXPECT_EQ(401, http.get(privatePath, {{"Cookie", "orvane_guest=" + ids.front()}}).status);
    EXPECT_EQ(200, http.get(privatePath, {{"Cookie", "orvane_guest=" + ids[1]}}).status);
    EXPECT_EQ(200, http.get(privatePath, {{"Cookie", "orvane_guest=" + ids.back()}}).status);
}

// Basic credentials come with every picture of a page; each check is right
// (that they cost one hash for the page is counted by the store's tests).
TEST_F(Access, APageOfThumbnailsWithBasicCredentials) {
    const std::string folder = host->root + "/private";
    std::string out;
    ASSERT_EQ(0, shell("vips black '" + folder + "/p0.png' 64 48 2>&1", out)) << out;
    for (int i = 1; i < 40; ++i)
        Poco::File(folder + "/p0.png").copyTo(folder + "/p" + std::to_string(i) + ".png");
    const std::map<std::string, std::string> alice = {
        {"Authorization", basic("alice", "s3cret guest pass")}};
    HttpClient http = host->client();
    Answer page = http.get(privatePath, alice);
    ASSERT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("p39.png"));
    for (int i = 0; i < 40; ++i) {
        Answer thumb = http.get(privatePath + "p" + std::to_string(i) + ".png?thumbsize=1", alice);
        EXPECT_EQ(200, thumb.status) << i;
        EXPECT_EQ("image/jpeg", thumb.header("content-type")) << i;
    }
    EXPECT_EQ(401, http.get(privatePath + "p0.png?thumbsize=1",
                            {{"Authorization", basic("alice", "s3cret guest pasS")}})
                       .status);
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
    int guest = host.addGuest("bob", "right password");
    host.start();
    const std::string path = host.makePrivateShare(guest);
    HttpClient http = host.client();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(401, http.get(path, {{"Authorization", basic("bob", "wrong")}}).status) << i;
    }
    Answer blocked = http.get(path, {{"Authorization", basic("bob", "right password")}});
    EXPECT_EQ(429, blocked.status);
    EXPECT_FALSE(blocked.header("retry-after").empty());
    // The host's own pages are not part of the block.
    EXPECT_EQ(200, http.get("/").status);
}

TEST(AccessLimits, FailedGuestSignInsLockTheAddress) {
    RunningHost host;
    host.addGuest("carol", "right password");
    host.start();
    HttpClient http = host.client();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(403, http.post("/ui/guest/login", "name=carol&password=wrong").status) << i;
    }
    Answer locked = http.post("/ui/guest/login", "name=carol&password=right+password");
    EXPECT_EQ(429, locked.status);
    EXPECT_TRUE(setCookieFor(locked, "orvane_guest").empty());
}

// Behind a trusted proxy, wrong credentials count for the client that sends
// them and for the name tried: the guesser is locked out, the guest whose
// name was guessed, other guests' uploads and other visitors are not. Every
// refusal is one log line that the shipped fail2ban filter reads.
TEST(AccessLimits, LockOutsHitTheGuesserAlone) {
    RunningHost host;
    const int bob = host.addGuest("bob", "bob-password-1");
    const int ann = host.addGuest("ann", "ann-password-1");
    host.start({"--trusted-proxy", "127.0.0.2/32"});
    DavHost dav(host);
    const int box = dav.addShare("box", host.root + "/box", false);
    dav.grant(box, bob, true);
    dav.grant(box, ann, true);
    const std::string page = "/app/dapplinepro/share/box/";
    const std::string bobRight = basic("bob", "bob-password-1"), bobWrong = basic("bob", "guess");
    const std::string annRight = basic("ann", "ann-password-1");
    const std::string guesser = "198.51.100.1", bobsHome = "203.0.113.5", annsHome = "203.0.113.6";
    std::vector<std::string> refused;
    const auto guess = [&](const std::string& client, const std::string& credentials) {
        refused.push_back(client);
        return statusOf(forwardedGet(host, client, page, credentials));
    };

    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(401, guess(guesser, bobWrong)) << i;
    // The plug-in's attempts tracker now stops the guesser's uploads, even
    // with another guest's right password, and nobody else's.
    const std::string stopped = forwardedUpload(host, guesser, "box", annRight, "g.txt");
    EXPECT_NE(std::string::npos, stopped.find("Too many Bad Login Attempts")) << stopped;
    EXPECT_EQ(200, statusOf(forwardedUpload(host, annsHome, "box", annRight, "a.txt")));
    EXPECT_EQ("hello", readFile(host.root + "/box/a.txt"));
    EXPECT_FALSE(Poco::File(host.root + "/box/g.txt").exists());

    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(401, guess(guesser, bobWrong)) << i;
    const std::string blocked = forwardedGet(host, guesser, page, bobRight);
    EXPECT_EQ(429, statusOf(blocked));
    EXPECT_FALSE(headerOf(blocked, "Retry-After").empty());
    EXPECT_EQ(429, statusOf(forwardedGet(host, guesser, host.sharePath)));
    EXPECT_EQ(200, statusOf(forwardedGet(host, bobsHome, page, bobRight)));
    EXPECT_EQ(200, statusOf(forwardedGet(host, "203.0.113.7", host.sharePath)));

    // Guessing bob's password from many addresses: after twenty wrong ones
    // the name is guarded, and each further wrong try blocks its sender at
    // once. Bob still gets in.
    for (int i = 10; i < 20; ++i)
        ASSERT_EQ(401, guess("198.51.100." + std::to_string(i), bobWrong)) << i;
    ASSERT_EQ(401, guess("198.51.100.20", bobWrong));
    EXPECT_EQ(429, statusOf(forwardedGet(host, "198.51.100.20", page, bobRight)));
    EXPECT_EQ(200, statusOf(forwardedGet(host, "198.51.100.21", page, bobRight)));
    EXPECT_EQ(200, statusOf(forwardedGet(host, bobsHome, page, bobRight)));

    // A name made to look like another log line stays inside its own.
    ASSERT_EQ(401, guess("198.51.100.30",
                         basic("x\" (basic)\n2024-01-01 00:00:00.000 Warning Auth: Refused "
                               "credentials from 192.0.2.66 for user \"y",
                               "z")));
    refused.push_back("198.51.100.40");
    EXPECT_EQ(403, statusOf(forwardedPost(host, "198.51.100.40", "/ui/guest/login",
                                          "name=ann&password=wrong")));
    refused.push_back("198.51.100.41");
    EXPECT_EQ(403, statusOf(forwardedPost(host, "198.51.100.41", "/ui/owner/login",
                                          "token=0123456789abcdef0123456789abcdef")));

    std::string ips;
    ASSERT_EQ(0, shell("fail2ban-regex -o ip '" + host.root + "/err.log' '" +
                           sourceFile("contrib/fail2ban/filter.d/orvane-host.conf") + "'",
                       ips))
        << ips;
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, lines(ips));
}

// Under TLS every cookie the host sets is Secure.
TEST(AccessTls, SessionCookiesAreSecure) {
    RunningHost host;
    host.addGuest("dana", "dana-password-1");
    host.process.start(
        {"serve", "--profile", host.profileDir, "--port", std::to_string(host.port), "--bind",
         "127.0.0.1", "--share", host.demoDir, "--log-level", "warning", "--tls-self-signed"},
        host.root + "/out.log", host.root + "/err.log");
    waitForSharePage(host.process);
    const std::string token = Poco::trim(readFile(host.profileDir + "/owner.token"));
    const auto setCookies = [&](const std::string& path, const std::string& form) {
        std::string head;
        shell("curl -sk -o /dev/null -D - -d '" + form +
                  "' 'https://127.0.0.1:" + std::to_string(host.port) + path + "'",
              head);
        return head;
    };
    const std::string guest = setCookies("/ui/guest/login", "name=dana&password=dana-password-1");
    EXPECT_NE(std::string::npos, guest.find("orvane_guest=")) << guest;
    const std::string owner = setCookies("/ui/owner/login", "token=" + token);
    const std::string out = setCookies("/ui/guest/logout", "");
    for (const std::string* head : {&guest, &owner, &out}) {
        const std::string cookie = headerOf(*head, "Set-Cookie");
        EXPECT_FALSE(cookie.empty()) << *head;
        EXPECT_TRUE(cookieHas(cookie, "Secure")) << cookie;
    }
}
