// The owner console's host endpoints over HTTP: who may call them (token,
// cookie, nobody, other sites), the folder picker's listing and its
// refusals, folder sizes, the guest user lifecycle and the mail settings.
#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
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

std::string cookieFrom(const Answer& answer, const std::string& name) {
    for (const auto& c : answer.cookies) {
        if (c.compare(0, name.size() + 1, name + "=") == 0)
            return cookieValue(c, name);
    }
    return std::string();
}

// The text of a JSON string field, unescaped only for \" and \\ (enough for
// the names and paths the tests make).
std::string jsonText(const std::string& json, const std::string& field) {
    const std::string key = "\"" + field + "\":\"";
    std::string::size_type at = json.find(key);
    if (at == std::string::npos)
        return std::string();
    std::string out;
    for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
        if (json[at] == '\\' && at + 1 < json.size())
            ++at;
        out += json[at];
    }
    return out;
}

std::string encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

class OwnerApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host = new RunningHost();
        host->start();
        Poco::File(host->root + "/pick/.hidden").createDirectories();
        Poco::File(host->root + "/pick/Alpha").createDirectories();
        Poco::File(host->root + "/pick/beta").createDirectories();
        Poco::File(host->root + "/pick/say \"hi\"").createDirectories();
        writeFile(host->root + "/pick/file.txt", "not a folder\n");
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }

    Answer ownerGet(const std::string& target) {
        return host->client().get(target, host->ownerHeaders());
    }
    Answer ownerPost(const std::string& target, const std::string& body) {
        return host->client().post(target, body, host->ownerHeaders());
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(host->port); }

    static RunningHost* host;
};

RunningHost* OwnerApi::host = nullptr;

TEST_F(OwnerApi, EveryEndpointRefusesWithoutTheOwner) {
    HttpClient http = host->client();
    for (const char* endpoint : {"session", "folders", "foldersize?path=/tmp", "guests", "mail"}) {
        Answer nobody = http.get(std::string("/ui/owner/api/") + endpoint);
        EXPECT_EQ(401, nobody.status) << endpoint;
        EXPECT_EQ("application/json; charset=utf-8", nobody.header("content-type"));
        EXPECT_NE(std::string::npos, nobody.body.find("\"error\":")) << nobody.body;
        Answer wrong = http.get(std::string("/ui/owner/api/") + endpoint,
                                {{"Authorization", "Bearer 0123456789abcdef0123456789abcdef"}});
        EXPECT_EQ(401, wrong.status) << endpoint;
        Answer forged = http.get(std::string("/ui/owner/api/") + endpoint,
                                 {{"Cookie", "orvane_owner=" + host->token}});
        EXPECT_EQ(401, forged.status) << "the token is no session id: " << endpoint;
    }
    Answer add = http.post("/ui/owner/api/guests/add", "name=intruder&password=long+enough+1");
    EXPECT_EQ(401, add.status);
    EXPECT_EQ(std::string::npos, ownerGet("/ui/owner/api/guests").body.find("intruder"));
}

TEST_F(OwnerApi, TokenOrSessionCookieLetTheOwnerIn) {
    HttpClient http = host->client();
    Answer byToken = ownerGet("/ui/owner/api/session");
    EXPECT_EQ(200, byToken.status);
    EXPECT_EQ("{\"owner\":true}", byToken.body);
    EXPECT_EQ("no-store", byToken.header("cache-control"));

    Answer signedIn = http.post("/ui/owner/login", "token=" + host->token);
    ASSERT_EQ(303, signedIn.status);
    const std::string id = cookieFrom(signedIn, "orvane_owner");
    ASSERT_FALSE(id.empty());
    const std::map<std::string, std::string> cookie = {{"Cookie", "orvane_owner=" + id}};
    EXPECT_EQ(200, http.get("/ui/owner/api/session", cookie).status);
    EXPECT_EQ(200, http.get("/ui/owner/api/guests", cookie).status);

    // Below /app/ too, the cookie counts only on requests of the owner's own
    // pages; the token, which no browser sends by itself, counts from anywhere.
    const std::string shares = "/app/dapplinepro/getshares";
    EXPECT_NE(std::string::npos, http.get(shares, cookie).body.find("<share>"));
    auto crossSite = cookie;
    crossSite["Sec-Fetch-Site"] = "cross-site";
    Answer refused = http.get(shares, crossSite);
    EXPECT_EQ(403, refused.status);
    EXPECT_EQ(std::string::npos, refused.body.find("<share>"));
    auto foreign = cookie;
    foreign["Origin"] = "http://evil.example";
    EXPECT_EQ(403,
              http.post("/app/dapplinepro/quickshare", "sharelocation=%2Ftmp", foreign).status);
    auto tokenFromAfar = host->ownerHeaders();
    tokenFromAfar["Sec-Fetch-Site"] = "cross-site";
    EXPECT_NE(std::string::npos, http.get(shares, tokenFromAfar).body.find("<share>"));

    EXPECT_EQ(303, http.post("/ui/owner/logout", "", cookie).status);
    EXPECT_EQ(401, http.get("/ui/owner/api/session", cookie).status);
}

TEST_F(OwnerApi, RequestsFromOtherSitesAreRefusedEvenWithTheToken) {
    auto headers = host->ownerHeaders();
    HttpClient http = host->client();
    auto with = [&](const std::string& name, const std::string& value) {
        auto h = headers;
        h[name] = value;
        return h;
    };
    EXPECT_EQ(403, http.get("/ui/owner/api/guests", with("Origin", "http://evil.example")).status);
    EXPECT_EQ(403, http.get("/ui/owner/api/guests", with("Origin", "null")).status);
    EXPECT_EQ(403, http.get("/ui/owner/api/guests", with("Sec-Fetch-Site", "cross-site")).status);
    EXPECT_EQ(403, http.get("/ui/owner/api/guests", with("Sec-Fetch-Site", "same-site")).status);
    Answer posted = http.post("/ui/owner/api/guests/add", "name=csrf&password=long+enough+1",
                              with("Origin", "http://127.0.0.1:1"));
    EXPECT_EQ(403, posted.status);
    EXPECT_EQ(std::string::npos, ownerGet("/ui/owner/api/guests").body.find("\"csrf\""));

    EXPECT_EQ(200, http.get("/ui/owner/api/guests", with("Origin", origin())).status);
    EXPECT_EQ(200, http.get("/ui/owner/api/guests", with("Sec-Fetch-Site", "same-origin")).status);
    EXPECT_EQ(200, http.get("/ui/owner/api/guests", with("Sec-Fetch-Site", "none")).status);
}

TEST_F(OwnerApi, StateChangesNeedAPostAndUnknownEndpointsAre404) {
    Answer viaGet = ownerGet("/ui/owner/api/guests/add?name=sneaky&password=long+enough+1");
    EXPECT_EQ(405, viaGet.status);
    EXPECT_EQ("POST", viaGet.header("allow"));
    EXPECT_EQ(std::string::npos, ownerGet("/ui/owner/api/guests").body.find("sneaky"));
    EXPECT_EQ(405, ownerPost("/ui/owner/api/folders", "path=/").status);
    EXPECT_EQ(404, ownerGet("/ui/owner/api/nothing").status);
    EXPECT_EQ(413, ownerPost("/ui/owner/api/guests/add",
                             "name=big&password=" + std::string(70 * 1024, 'x'))
                       .status);
}

TEST_F(OwnerApi, FolderListingShowsVisibleSubFoldersOnly) {
    Answer listed = ownerGet("/ui/owner/api/folders?path=" + encoded(host->root + "/pick"));
    ASSERT_EQ(200, listed.status) << listed.body;
    EXPECT_EQ(host->root + "/pick", jsonText(listed.body, "path"));
    EXPECT_EQ(host->root, jsonText(listed.body, "parent"));
    const std::string alpha = "{\"name\":\"Alpha\",\"path\":\"" + host->root + "/pick/Alpha\"}";
    const std::string beta = "{\"name\":\"beta\",\"path\":\"" + host->root + "/pick/beta\"}";
    const std::string quoted =
        "{\"name\":\"say \\\"hi\\\"\",\"path\":\"" + host->root + "/pick/say \\\"hi\\\"\"}";
    EXPECT_NE(std::string::npos, listed.body.find("[" + alpha + "," + beta + "," + quoted + "]"))
        << listed.body;
    EXPECT_EQ(std::string::npos, listed.body.find(".hidden"));
    EXPECT_EQ(std::string::npos, listed.body.find("file.txt"));

    // The profile is never offered, not even as an entry of its parent.
    Answer parent = ownerGet("/ui/owner/api/folders?path=" + encoded(host->root));
    ASSERT_EQ(200, parent.status);
    EXPECT_NE(std::string::npos, parent.body.find("\"name\":\"demo\""));
    EXPECT_EQ(std::string::npos, parent.body.find("\"name\":\"profile\"")) << parent.body;

    Answer top = ownerGet("/ui/owner/api/folders?path=/");
    ASSERT_EQ(200, top.status);
    EXPECT_NE(std::string::npos, top.body.find("\"parent\":null"));
    EXPECT_EQ(std::string::npos, top.body.find("\"name\":\"proc\""));
    EXPECT_EQ(std::string::npos, top.body.find("\"name\":\"sys\""));
    EXPECT_EQ(200, ownerGet("/ui/owner/api/folders").status);  // the home folder
}

TEST_F(OwnerApi, FolderListingRefusesWhatTheHostMayNotShow) {
    EXPECT_EQ(403, ownerGet("/ui/owner/api/folders?path=/proc").status);
    EXPECT_EQ(403, ownerGet("/ui/owner/api/folders?path=/proc/self").status);
    EXPECT_EQ(403, ownerGet("/ui/owner/api/folders?path=/sys").status);
    EXPECT_EQ(403, ownerGet("/ui/owner/api/folders?path=" + encoded(host->profileDir)).status);
    EXPECT_EQ(
        403,
        ownerGet("/ui/owner/api/folders?path=" + encoded(host->profileDir + "/plugindata")).status);
    EXPECT_EQ(403, ownerGet("/ui/owner/api/foldersize?path=" + encoded(host->profileDir)).status);
    Answer climbing = ownerGet("/ui/owner/api/folders?path=" + encoded(host->root + "/../proc"));
    EXPECT_EQ(400, climbing.status);
    EXPECT_EQ(400, ownerGet("/ui/owner/api/folders?path=relative/path").status);
    EXPECT_EQ(404, ownerGet("/ui/owner/api/folders?path=" + encoded(host->root + "/gone")).status);
    EXPECT_EQ(
        400,
        ownerGet("/ui/owner/api/folders?path=" + encoded(host->root + "/pick/file.txt")).status);
    // A link into /proc is judged by where it leads.
    const std::string link = host->root + "/pick/to-proc";
    ASSERT_EQ(0, ::symlink("/proc", link.c_str()));
    EXPECT_EQ(403, ownerGet("/ui/owner/api/folders?path=" + encoded(link)).status);
    Answer listed = ownerGet("/ui/owner/api/folders?path=" + encoded(host->root + "/pick"));
    EXPECT_EQ(std::string::npos, listed.body.find("to-proc"));
    ::unlink(link.c_str());
}

TEST_F(OwnerApi, FolderSizeCountsVisibleFilesBelowTheFolder) {
    const std::string folder = host->root + "/sized";
    Poco::File(folder + "/inner").createDirectories();
    Poco::File(folder + "/.cache").createDirectories();
    writeFile(folder + "/a.bin", std::string(1000, 'a'));
    writeFile(folder + "/inner/b.bin", std::string(2345, 'b'));
    writeFile(folder + "/.secret", std::string(500, 's'));
    writeFile(folder + "/.cache/c.bin", std::string(700, 'c'));
    ASSERT_EQ(0, ::symlink(folder.c_str(), (folder + "/inner/loop").c_str()));

    Answer size = ownerGet("/ui/owner/api/foldersize?path=" + encoded(folder));
    ASSERT_EQ(200, size.status) << size.body;
    EXPECT_NE(std::string::npos, size.body.find("\"bytes\":3345,\"folder\":true")) << size.body;
    Answer file = ownerGet("/ui/owner/api/foldersize?path=" + encoded(folder + "/a.bin"));
    EXPECT_NE(std::string::npos, file.body.find("\"bytes\":1000,\"folder\":false")) << file.body;
}

TEST_F(OwnerApi, GuestLifecycleFromAddToRemoval) {
    HttpClient http = host->client();
    EXPECT_EQ(400, ownerPost("/ui/owner/api/guests/add", "name=Ann+Lee&password=123456789").status);
    Answer added = ownerPost("/ui/owner/api/guests/add", "name=Ann+Lee&password=first%20pw%20ever");
    ASSERT_EQ(200, added.status) << added.body;
    EXPECT_NE(std::string::npos, added.body.find("\"password\":null"));
    const std::string id = added.body.substr(added.body.find("\"id\":") + 5);
    const int guestId = std::atoi(id.c_str());
    ASSERT_GT(guestId, 0);
    EXPECT_NE(std::string::npos,
              ownerGet("/ui/owner/api/guests").body.find("\"name\":\"Ann Lee\""));
    const std::string good = "&password=long+enough+1";
    EXPECT_EQ(409, ownerPost("/ui/owner/api/guests/add", "name=Ann+Lee" + good).status);
    EXPECT_EQ(400, ownerPost("/ui/owner/api/guests/add", "name=a%3Ab" + good).status);
    EXPECT_EQ(400, ownerPost("/ui/owner/api/guests/add", "name=" + good).status);
    ASSERT_EQ(200, ownerPost("/ui/owner/api/guests/add", "name=O%22Neil+%3C%2Fb%3E" + good).status);
    EXPECT_NE(std::string::npos,
              ownerGet("/ui/owner/api/guests").body.find("\"name\":\"O\\\"Neil <\\/b>\""));

    const std::string page = host->makePrivateShare(guestId);
    EXPECT_EQ(200, http.get(page, {{"Authorization", basic("Ann Lee", "first pw ever")}}).status);
    Answer session = http.post("/ui/guest/login", "name=Ann+Lee&password=first+pw+ever");
    const std::string guestCookie = "orvane_guest=" + cookieFrom(session, "orvane_guest");
    ASSERT_EQ(200, http.get(page, {{"Cookie", guestCookie}}).status);

    // A short one is refused with the rule, and changes nothing.
    Answer tooShort = ownerPost("/ui/owner/api/guests/password", "name=Ann+Lee&password=short");
    EXPECT_EQ(400, tooShort.status);
    EXPECT_NE(std::string::npos, tooShort.body.find("at least 10 characters")) << tooShort.body;
    EXPECT_EQ(200, http.get(page, {{"Authorization", basic("Ann Lee", "first pw ever")}}).status);
    // A generated password replaces the old one and ends the sign-in.
    Answer changed = ownerPost("/ui/owner/api/guests/password", "name=Ann+Lee&password=");
    ASSERT_EQ(200, changed.status) << changed.body;
    const std::string generated = jsonText(changed.body, "password");
    EXPECT_EQ(12u, generated.size());
    EXPECT_EQ(401, http.get(page, {{"Authorization", basic("Ann Lee", "first pw ever")}}).status);
    EXPECT_EQ(200, http.get(page, {{"Authorization", basic("Ann Lee", generated)}}).status);
    EXPECT_NE(200, http.get(page, {{"Cookie", guestCookie}}).status);
    EXPECT_EQ(404, ownerPost("/ui/owner/api/guests/password", "name=nobody" + good).status);

    Answer removed = ownerPost("/ui/owner/api/guests/remove", "name=Ann+Lee");
    EXPECT_EQ(200, removed.status);
    EXPECT_EQ(401, http.get(page, {{"Authorization", basic("Ann Lee", generated)}}).status);
    EXPECT_EQ(std::string::npos, ownerGet("/ui/owner/api/guests").body.find("Ann Lee"));
    EXPECT_EQ(404, ownerPost("/ui/owner/api/guests/remove", "name=Ann+Lee").status);

    Answer fresh = ownerPost("/ui/owner/api/guests/add", "name=gen");
    ASSERT_EQ(200, fresh.status);
    const std::string password = jsonText(fresh.body, "password");
    EXPECT_EQ(12u, password.size());
    EXPECT_EQ(std::string::npos, password.find_first_not_of(
                                     "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"));
    EXPECT_NE(password,
              jsonText(ownerPost("/ui/owner/api/guests/password", "name=gen").body, "password"));
}

TEST_F(OwnerApi, MailSettingsAreSavedWithoutShowingThePassword) {
    Answer saved = ownerPost("/ui/owner/api/mail",
                             "host=smtp.example.org&port=2525&user=me&password=p%40ss&from="
                             "me%40example.org&starttls=1");
    ASSERT_EQ(200, saved.status) << saved.body;
    Answer read = ownerGet("/ui/owner/api/mail");
    EXPECT_EQ(
        "{\"host\":\"smtp.example.org\",\"port\":\"2525\",\"user\":\"me\",\"from\":\"me@example."
        "org\",\"starttls\":true,\"passwordSet\":true}",
        read.body);
    const std::string file = host->profileDir + "/host.properties";
    const std::string stored = readFile(file);
    EXPECT_NE(std::string::npos, stored.find("smtp.host")) << stored;
    EXPECT_NE(std::string::npos, stored.find("p@ss"));
    struct stat info;
    ASSERT_EQ(0, ::stat(file.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);

    // Leaving the password out keeps it; an empty one removes it.
    ownerPost("/ui/owner/api/mail", "host=smtp.example.org&port=25");
    EXPECT_NE(std::string::npos, ownerGet("/ui/owner/api/mail").body.find("\"passwordSet\":true"));
    ownerPost("/ui/owner/api/mail", "host=smtp.example.org&port=25&password=");
    EXPECT_NE(std::string::npos, ownerGet("/ui/owner/api/mail").body.find("\"passwordSet\":false"));

    EXPECT_EQ(400, ownerPost("/ui/owner/api/mail", "host=x&port=99999").status);
    EXPECT_EQ(400, ownerPost("/ui/owner/api/mail", "host=x&from=not-an-address").status);
    EXPECT_EQ(400, ownerPost("/ui/owner/api/mail", "host=a%0Ab").status);
    EXPECT_NE(std::string::npos, ownerGet("/ui/owner/api/mail").body.find("\"port\":\"25\""));
}
