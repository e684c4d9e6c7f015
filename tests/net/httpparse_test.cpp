// The pure parts under the HTTP client and the SOCKS socket: URL split,
// reply reader, SOCKS messages.
#include "net/httpparse.h"
#include "net/socksproto.h"
#include "text/textfuncs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <random>

namespace {

std::string Parts(const std::string& url)
{
    TUrlParts p = SplitURL(url);
    return p.Proto + "|" + p.User + "|" + p.Pass + "|" + p.Host + "|" + p.Port + "|" + p.Path;
}

// Reads a whole reply fed in the given cuts; lines as "S:..", "H:..", "E",
// then the body bytes; or the failure.
std::string ReadReply(const std::string& reply, const std::vector<std::size_t>& cuts)
{
    http::ReplyCursor cursor;
    std::string pending, out, body;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        std::size_t to = i < cuts.size() ? cuts[i] : reply.size();
        pending += reply.substr(from, to - from);
        from = to;
        for (;;) {
            http::ReplyPiece r = http::NextPiece(cursor, pending);
            if (r.piece == http::Piece::Incomplete)
                break;
            if (r.piece == http::Piece::LineTooLong)
                return out + "line too long";
            if (r.piece == http::Piece::HeaderTooLong)
                return out + "header too long";
            EXPECT_GT(r.used, 0u);
            EXPECT_LE(r.used, pending.size());
            if (r.piece == http::Piece::StatusLine)
                out += "S:" + std::string(r.text) + "\n";
            else if (r.piece == http::Piece::HeaderLine)
                out += "H:" + std::string(r.text) + "\n";
            else if (r.piece == http::Piece::HeaderEnd)
                out += "E\n";
            else
                body += r.text;
            cursor = r.next;
            pending.erase(0, r.used);
        }
    }
    return out + body;
}

} // namespace

TEST(SplitURL, TheDownloadListForms)
{
    EXPECT_EQ(Parts("http://www.example.com/files/setup.exe"), "http|||www.example.com||/files/setup.exe");
    EXPECT_EQ(Parts("ftp://joe:secret@ftp.example.com:2121/pub/a.zip"), "ftp|joe|secret|ftp.example.com|2121|/pub/a.zip");
    EXPECT_EQ(Parts("ftp://anon@ftp.example.com/a.zip"), "ftp|anon||ftp.example.com||/a.zip");
    EXPECT_EQ(Parts("ftp://joe:pa:ss@host"), "ftp|joe|pa:ss|host||");
    EXPECT_EQ(Parts("HTTP://Host:8080"), "HTTP|||Host|8080|");
    EXPECT_EQ(Parts("/motd.asp?cmd=x"), "http|||||/motd.asp?cmd=x");
    EXPECT_EQ(Parts("mailto:someone@example.com"), "mailto|someone||example.com||");
    EXPECT_EQ(Parts("http:www.example.com/x"), "http|||www.example.com||/x");
    EXPECT_EQ(Parts("127.0.0.1:29080/motd.asp"), "|||127.0.0.1|29080|/motd.asp");
    EXPECT_EQ(Parts(""), "|||||");
    // A "://" inside the path is not a scheme.
    EXPECT_EQ(Parts("www.example.com/go?to=http://other/"), "|||www.example.com||/go?to=http://other/");
}

TEST(HttpReply, SameResultWhateverTheCuts)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Bare: lf only\n"
                              "Content-Length: 11\r\n\r\nhello\r\nworld";
    const std::string expected = "S:HTTP/1.1 200 OK\nH:Content-Type: text/plain\nH:X-Bare: lf only\n"
                                 "H:Content-Length: 11\nE\nhello\r\nworld";
    EXPECT_EQ(ReadReply(reply, {}), expected);
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < reply.size(); ++at)
            if (rng() % 4 == 0)
                cuts.push_back(at);
        ASSERT_EQ(ReadReply(reply, cuts), expected) << round;
    }
}

TEST(HttpReply, LineAndHeaderLimits)
{
    const std::string status = "HTTP/1.0 200 OK\r\n";
    const std::string longest = "X: " + std::string(http::kMaxLine - 3, 'a');
    // The longest allowed line, even when its CR and LF come one at a time.
    EXPECT_EQ(ReadReply(status + longest + "\r\n\r\n", {status.size() + longest.size(), status.size() + longest.size() + 1}),
              "S:HTTP/1.0 200 OK\nH:" + longest + "\nE\n");
    // One byte more is refused, with or without its line end in sight.
    EXPECT_EQ(ReadReply(status + longest + "b\r\n\r\n", {}), "S:HTTP/1.0 200 OK\nline too long");
    EXPECT_EQ(ReadReply(status + longest + "bc", {}), "S:HTTP/1.0 200 OK\nline too long");

    // 64 KiB of header in all: eight lines of 8000 bytes pass, a ninth does not.
    std::string lines;
    for (int i = 0; i < 8; ++i)
        lines += std::string(8000, 'h') + "\r\n";
    EXPECT_EQ(ReadReply(status + lines + "\r\nbody", {}).substr(0, 2), "S:");
    EXPECT_NE(ReadReply(status + lines + "\r\nbody", {}).find("E\nbody"), std::string::npos);
    lines += std::string(8000, 'h') + "\r\n";
    EXPECT_EQ(ReadReply(status + lines + "\r\n", {}).substr(0, 2), "S:");
    EXPECT_NE(ReadReply(status + lines + "\r\n", {}).find("header too long"), std::string::npos);
    // ... also when the rest of the line has not come yet.
    http::ReplyCursor nearlyFull;
    nearlyFull.statusSeen = true;
    nearlyFull.headerBytes = http::kMaxHeader - 10;
    EXPECT_EQ(http::NextPiece(nearlyFull, "0123456789").piece, http::Piece::HeaderTooLong);
    EXPECT_EQ(http::NextPiece(nearlyFull, "012345678").piece, http::Piece::Incomplete);
}

TEST(HttpReply, StatusLineColumnsAndHeaderFields)
{
    http::StatusLine s = http::ParseStatusLine("HTTP/1.1 302 Moved Temporarily");
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.status, 302);
    EXPECT_EQ(s.reason, "Moved Temporarily");
    s = http::ParseStatusLine("HTTP/1.0 404");
    EXPECT_EQ(s.status, 404);
    EXPECT_EQ(s.reason, "");
    EXPECT_EQ(http::ParseStatusLine("HTTP/1.0 2x0 Odd").status, 0);
    EXPECT_FALSE(http::ParseStatusLine("HTTP/2 200 OK").valid);
    EXPECT_FALSE(http::ParseStatusLine("MOTD").valid);

    std::string_view name, value;
    ASSERT_TRUE(http::SplitHeader("LOCATION:  http://x/y  ", name, value));
    EXPECT_TRUE(SameText(name, "location"));
    EXPECT_EQ(value, "http://x/y");
    EXPECT_FALSE(http::SplitHeader("no colon here", name, value));
    EXPECT_EQ(http::ParseContentLength("1073741824"), 1073741824);
    EXPECT_EQ(http::ParseContentLength("12abc"), -1);
    EXPECT_EQ(http::ParseContentLength("-1"), -1);
    EXPECT_EQ(http::ParseContentLength("99999999999999999999"), -1);
}

TEST(Socks, RequestsByteForByte)
{
    using namespace std::string_literals;
    EXPECT_EQ(socks::Socks4Connect(htonl(0x7F000001), 80, "joe"), "\x04\x01\x00\x50\x7F\x00\x00\x01joe\0"s);
    EXPECT_EQ(socks::Socks4Connect(0, 8080, "", "files.example"), "\x04\x01\x1F\x90\0\0\0\x01\0files.example\0"s);
    EXPECT_EQ(socks::Socks5Greeting(false), "\x05\x01\x00"s);
    EXPECT_EQ(socks::Socks5Greeting(true), "\x05\x02\x00\x02"s);
    EXPECT_EQ(socks::Socks5Login("bob", "pw"), "\x01\x03" "bob\x02pw"s);
    EXPECT_EQ(socks::Socks5Connect("10.1.2.3", 21), "\x05\x01\x00\x01\x0A\x01\x02\x03\x00\x15"s);
    EXPECT_EQ(socks::Socks5Connect("a.example", 443), "\x05\x01\x00\x03\x09" "a.example\x01\xBB"s);
}

TEST(Socks, RepliesWholeOrNotYet)
{
    using namespace std::string_literals;
    using socks::ReplyStatus;
    // A reply with an IPv6 bound address, followed by the peer's first bytes.
    const std::string v6 = "\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x00\x50" + "220 hi";
    for (std::size_t n = 0; n < 22; ++n)
        EXPECT_EQ(socks::ReadSocks5Connect(v6.substr(0, n)).status, ReplyStatus::Incomplete) << n;
    socks::Reply r = socks::ReadSocks5Connect(v6);
    EXPECT_EQ(r.status, ReplyStatus::Granted);
    EXPECT_EQ(r.used, 22u);
    r = socks::ReadSocks5Connect("\x05\x00\x00\x03\x03" "abc\x00\x50"s);
    EXPECT_EQ(r.used, 10u);

    // Refusals carry the Winsock code the user is shown.
    EXPECT_EQ(socks::ReadSocks5Connect("\x05\x05\x00\x01\0\0\0\0\0\0"s).error, 10061);
    EXPECT_EQ(socks::ReadSocks5Connect("\x05\x02\x00\x01\0\0\0\0\0\0"s).error, 10013);
    EXPECT_EQ(socks::ReadSocks5Connect("\x05\x04\x00\x01\0\0\0\0\0\0"s).error, 10065);
    EXPECT_EQ(socks::ReadSocks5Connect("\x05\x09\x00\x01\0\0\0\0\0\0"s).error, 10053);
    EXPECT_EQ(socks::ReadSocks5Connect("\x05\x00\x00\x07\0\0"s).status, ReplyStatus::Bad);
    EXPECT_EQ(socks::ReadSocks5Connect("HTTP/"s).status, ReplyStatus::Bad);
    EXPECT_EQ(socks::ReadSocks5Method("\x05\xFF"s, true).error, 10013);
    EXPECT_EQ(socks::ReadSocks5Method("\x05\x02"s, false).status, ReplyStatus::Bad);   // not offered
    EXPECT_EQ(socks::ReadSocks5Method("\x05\x02"s, true).method, 2);
    EXPECT_EQ(socks::ReadSocks5Login("\x01\x01"s).status, ReplyStatus::Refused);
    EXPECT_EQ(socks::ReadSocks4Connect("\x00\x5A\0\0\0\0\0"s).status, ReplyStatus::Incomplete);
    EXPECT_EQ(socks::ReadSocks4Connect("\x00\x5A\0\0\0\0\0\0"s).status, ReplyStatus::Granted);
    EXPECT_EQ(socks::ReadSocks4Connect("\x00\x5B\0\0\0\0\0\0"s).error, 10061);
    EXPECT_EQ(socks::ReadSocks4Connect("\x00\x5C\0\0\0\0\0\0"s).error, 10013);
}
