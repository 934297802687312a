// plotwise-cli --serve as a user runs it: a real process serving its pages,
// asked by the library's client and by raw sockets that break the rules.
#include "support/temp_folder.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plotwise {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kWalk = R"(<gpx><trk><trkseg><trkpt lat="46.5" lon="7.9"/><trkpt lat="46.6" lon="7.95"/>)"
                                   R"(</trkseg></trk></gpx>)";

// plotwise-cli --serve running in `folder`, its output going to files there;
// killed if the test ends before it does.
class ServingCli {
public:
    ServingCli(const test::TempFolder& folder, std::vector<std::string> args) : folder_(folder)
    {
        args.insert(args.begin(), {PLOTWISE_CLI, "--serve"});
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string out = folder / ".stdout";
        const std::string err = folder / ".stderr";
        pid_ = ::fork();
        if (pid_ == 0) {
            const bool started = ::chdir(folder.path().c_str()) == 0 &&
                                 ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT, 0600), STDOUT_FILENO) >= 0 &&
                                 ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT, 0600), STDERR_FILENO) >= 0;
            if (started)
                ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ServingCli()
    {
        if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0)
            ::waitpid(pid_, nullptr, 0);
    }
    ServingCli(const ServingCli&) = delete;
    ServingCli& operator=(const ServingCli&) = delete;

    // The addresses printed, once `count` of them are, within ten seconds.
    std::vector<std::string> Addresses(std::size_t count)
    {
        for (int wait = 0; wait < 1000; ++wait) {
            std::vector<std::string> addresses;
            // The child creates its output file when it starts.
            std::istringstream out(std::filesystem::exists(folder_ / ".stdout") ? test::ReadAll(folder_ / ".stdout")
                                                                                : std::string());
            for (std::string line; std::getline(out, line);)
                if (line.starts_with("http://"))
                    addresses.push_back(line);
            if (addresses.size() >= count)
                return addresses;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no addresses printed: " << test::ReadAll(folder_ / ".stderr");
        return {};
    }

    // The port of the printed addresses, 0 when none came.
    int Port()
    {
        const std::vector<std::string> addresses = Addresses(1);
        if (addresses.empty())
            return 0;
        const std::string& address = addresses.front();
        return std::atoi(address.c_str() + address.find(':', 5) + 1);
    }

    // Sends `signal` and returns how the process ended, as waitpid tells it.
    int Stop(int signal)
    {
        ::kill(pid_, signal);
        int status = -1;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    const test::TempFolder& folder_;
    pid_t pid_ = -1;
};

// A connected socket to 127.0.0.1:port that gives up reading after `timeout`.
int Connect(int port, std::chrono::seconds timeout = 10s)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` as it is and returns the status of the answer, 0 when the
// server closed the connection without one.
int StatusOfRawRequest(int port, std::string_view request, std::chrono::seconds timeout = 10s)
{
    const int fd = Connect(port, timeout);
    if (fd < 0)
        return -1;
    // The server may refuse before reading all of a long request.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t count = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            break;
        sent += static_cast<std::size_t>(count);
    }
    char head[13] = {};
    std::size_t got = 0;
    while (got < 12) {
        const ssize_t count = ::recv(fd, head + got, 12 - got, 0);
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    ::close(fd);
    return got == 12 && std::string_view(head, 9) == "HTTP/1.1 " ? std::atoi(head + 9) : 0;
}

std::string Get(int port, const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

// The path part of an address.
std::string PathOf(const std::string& address)
{
    return address.substr(address.find('/', 7));
}

// The connections waiting to be accepted on the listening socket of `port`,
// as /proc/net/tcp gives them (its receive queue).
int ListenQueueLength(int port)
{
    char local_end[8];
    std::snprintf(local_end, sizeof local_end, ":%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state == "0A" && local.ends_with(local_end))
            return static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return -1;
}

TEST(Serve, PagesAndTheFilesBesideThemAreServedByteForByteWithTheirTypes)
{
    test::TempFolder folder;
    folder.Write("my walk.gpx", kWalk);
    folder.Write("ride.gpx", kWalk);
    std::filesystem::create_directories(folder / "site/data");
    folder.Write("site/pin.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    folder.Write("site/track.gpx", kWalk);
    folder.Write("site/data/figures.json", "{\"km\": 1}");
    ServingCli cli(folder, {"--out-dir", "site", "my walk.gpx", "ride.gpx"});

    const std::vector<std::string> addresses = cli.Addresses(2);
    httplib::Client client("127.0.0.1", cli.Port());

    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(PathOf(addresses[0]), "/my%20walk-OpenStreetMap-Path.htm");
    EXPECT_EQ(PathOf(addresses[1]), "/ride-OpenStreetMap-Path.htm");
    const struct {
        std::string path;
        std::string file;
        std::string type;
    } cases[] = {
        {PathOf(addresses[0]), "site/my walk-OpenStreetMap-Path.htm", "text/html"},
        {PathOf(addresses[1]), "site/ride-OpenStreetMap-Path.htm", "text/html"},
        {"/pin.png", "site/pin.png", "image/png"},
        {"/track.gpx", "site/track.gpx", "application/gpx+xml"},
        {"/data/figures.json", "site/data/figures.json", "application/json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string bytes = test::ReadAll(folder / c.file);
        const auto got = client.Get(c.path.c_str());
        const auto head = client.Head(c.path.c_str());
        ASSERT_TRUE(got && head);
        EXPECT_EQ(got->status, 200);
        EXPECT_TRUE(got->body == bytes) << got->body.size() << " bytes served of " << bytes.size();
        EXPECT_EQ(got->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(got->get_header_value("Referrer-Policy"), "strict-origin-when-cross-origin");
        EXPECT_EQ(got->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(got->get_header_value("Cache-Control"), "no-cache");
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->body, "");
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(bytes.size()));
    }
    // With several pages, "/" lists them, and only them.
    const auto index = client.Get("/");
    ASSERT_TRUE(index);
    EXPECT_NE(index->body.find("href=\"" + PathOf(addresses[0]) + "\""), std::string::npos);
    EXPECT_NE(index->body.find("href=\"" + PathOf(addresses[1]) + "\""), std::string::npos);
    EXPECT_EQ(index->body.find("pin.png"), std::string::npos);
}

TEST(Serve, TheRootLeadsToTheOnlyPage)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    ServingCli cli(folder, {"walk.gpx"});
    httplib::Client client("127.0.0.1", cli.Port());

    const auto root = client.Get("/");

    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 302);
    EXPECT_EQ(root->get_header_value("Location"), "/walk-OpenStreetMap-Path.htm");
}

TEST(Serve, RequestsOutsideTheFolderOrAgainstItsRulesAreRefusedAndTheServerStaysUp)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    folder.Write("secret.htm", "secret");
    std::filesystem::create_directories(folder / "site/sub");
    folder.Write("site/sub/inner.htm", "inner");
    folder.Write("site/.hidden.htm", "hidden");
    folder.Write("site/notes.txt", "notes");
    std::filesystem::create_symlink(folder / "secret.htm", folder / "site/out.htm");
    std::filesystem::create_symlink(folder.path(), folder / "site/up");
    std::filesystem::create_symlink("sub/inner.htm", folder / "site/in.htm");
    ASSERT_EQ(::mkfifo((folder / "site/fifo.htm").c_str(), 0600), 0);
    ServingCli cli(folder, {"--out-dir", "site", "walk.gpx"});
    const int port = cli.Port();
    ASSERT_NE(port, 0);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    const struct {
        std::string what;
        std::string request;
        int status;
    } cases[] = {
        {"a page", Get(port, "/walk-OpenStreetMap-Path.htm"), 200},
        {"a file in a folder", Get(port, "/sub/inner.htm"), 200},
        {"a link that stays inside", Get(port, "/in.htm"), 200},
        {"..", Get(port, "/../secret.htm"), 400},
        {".. inside", Get(port, "/sub/../../secret.htm"), 400},
        {"encoded ..", Get(port, "/%2e%2e/secret.htm"), 400},
        {"encoded .. and slash", Get(port, "/sub%2F%2E%2E%2F%2E%2E%2Fsecret.htm"), 400},
        {"an absolute path", Get(port, "//etc/passwd"), 400},
        {"a path not starting at /", Get(port, "secret.htm"), 400},
        {"a path to the system's files", Get(port, "/etc/hostname"), 404},
        {"an encoded NUL", Get(port, "/walk-OpenStreetMap-Path.htm%00.png"), 400},
        {"a link out of the folder", Get(port, "/out.htm"), 404},
        {"a linked folder out of the folder", Get(port, "/up/secret.htm"), 404},
        {"a hidden file", Get(port, "/.hidden.htm"), 404},
        {"a file that pages are not made of", Get(port, "/notes.txt"), 404},
        {"a folder", Get(port, "/sub/"), 400},
        {"a FIFO", Get(port, "/fifo.htm"), 404},
        {"a missing file", Get(port, "/nothing.htm"), 404},
        {"POST", "POST /walk-OpenStreetMap-Path.htm HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\nab", 405},
        {"DELETE", "DELETE /walk-OpenStreetMap-Path.htm HTTP/1.1\r\n" + host + "\r\n", 405},
        {"another host name (DNS rebinding)",
         "GET /walk-OpenStreetMap-Path.htm HTTP/1.1\r\nHost: example.com:" + std::to_string(port) + "\r\n\r\n", 400},
        {"no request line", "HELLO\r\n\r\n", 400},
        {"a 1 MB request line", Get(port, "/" + std::string(1 << 20, 'a') + ".htm"), 414},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusOfRawRequest(port, c.request), c.status) << c.what;
        EXPECT_EQ(StatusOfRawRequest(port, Get(port, "/walk-OpenStreetMap-Path.htm")), 200) << "after " << c.what;
    }
}

TEST(Serve, ACrowdOfIdleConnectionsDelaysARequestButNeverStopsIt)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    ServingCli cli(folder, {"walk.gpx"});
    const int port = cli.Port();
    ASSERT_NE(port, 0);
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i)
        idle.push_back(Connect(port));

    // Each idle connection holds one of a few workers for about a second.
    const auto start = std::chrono::steady_clock::now();
    const int status_while_idle = StatusOfRawRequest(port, Get(port, "/"), 60s);
    const auto waited = std::chrono::steady_clock::now() - start;
    for (const int fd : idle)
        ::close(fd);
    for (int i = 0; i < 100; ++i)
        idle[static_cast<std::size_t>(i)] = Connect(port);
    for (const int fd : idle)
        ::close(fd);
    const auto after_close = std::chrono::steady_clock::now();
    const int status_after_close = StatusOfRawRequest(port, Get(port, "/"));
    const auto waited_after_close = std::chrono::steady_clock::now() - after_close;

    EXPECT_EQ(std::count(idle.begin(), idle.end(), -1), 0) << "connections refused";
    EXPECT_EQ(status_while_idle, 302);
    EXPECT_LT(waited, 60s);
    EXPECT_EQ(status_after_close, 302);
    EXPECT_LT(waited_after_close, 3s);
}

TEST(Serve, ALinkIsServedOnlyWhenWhatItLeadsToWouldBe)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    folder.Write("outside.htm", "outside");
    std::filesystem::create_directories(folder / "site/.private");
    std::filesystem::create_directories(folder / "site/public");
    folder.Write("site/.hidden.htm", "hidden");
    folder.Write("site/.private/page.htm", "private");
    folder.Write("site/public/page.htm", "public");
    folder.Write("site/notes.txt", "notes");
    const struct {
        std::string link;
        std::string target;
    } links[] = {
        {"to-hidden.htm", ".hidden.htm"},
        {"into-hidden.htm", ".private/page.htm"},
        {"hidden-folder", ".private"},
        {"out.htm", "../outside.htm"},
        {"to-notes.htm", "notes.txt"},
        {"to-public.htm", "public/page.htm"},
        {"public-folder", "public"},
        {"to-link.htm", "to-public.htm"},
        {"to-link-to-hidden.htm", "to-hidden.htm"},
    };
    for (const auto& l : links)
        std::filesystem::create_symlink(l.target, folder / ("site/" + l.link));
    ServingCli cli(folder, {"--out-dir", "site", "walk.gpx"});
    httplib::Client client("127.0.0.1", cli.Port());

    const struct {
        std::string path;
        int status;
        std::string body;
    } cases[] = {
        {"/to-hidden.htm", 404, ""},          {"/into-hidden.htm", 404, ""},
        {"/hidden-folder/page.htm", 404, ""}, {"/out.htm", 404, ""},
        {"/to-notes.htm", 404, ""},           {"/to-link-to-hidden.htm", 404, ""},
        {"/to-public.htm", 200, "public"},    {"/public-folder/page.htm", 200, "public"},
        {"/to-link.htm", 200, "public"},
    };
    for (const auto& c : cases) {
        const auto got = client.Get(c.path.c_str());

        ASSERT_TRUE(got) << c.path;
        EXPECT_EQ(got->status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(got->body, c.body) << c.path;
        }
    }
}

TEST(Serve, ARangeIsAnsweredWithTheBytesItNamesOrRefusedWithTheFilesLength)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    folder.Write("ten.htm", "0123456789");
    folder.Write("empty.htm", "");
    ServingCli cli(folder, {"walk.gpx"});
    httplib::Client client("127.0.0.1", cli.Port());

    const struct {
        std::string path;
        std::string range;
        int status;
        std::string content_range;
        std::string body;
    } cases[] = {
        {"/ten.htm", "", 200, "", "0123456789"},
        {"/ten.htm", "bytes=2-4", 206, "bytes 2-4/10", "234"},
        {"/ten.htm", "bytes=0-0", 206, "bytes 0-0/10", "0"},
        {"/ten.htm", "bytes=5-", 206, "bytes 5-9/10", "56789"},
        {"/ten.htm", "bytes=5-100", 206, "bytes 5-9/10", "56789"},
        {"/ten.htm", "bytes=-3", 206, "bytes 7-9/10", "789"},
        {"/ten.htm", "bytes=-100", 206, "bytes 0-9/10", "0123456789"},
        {"/ten.htm", "bytes=10-", 416, "bytes */10", ""},
        {"/ten.htm", "bytes=1000-2000", 416, "bytes */10", ""},
        {"/ten.htm", "bytes=-0", 416, "bytes */10", ""},
        {"/ten.htm", "bytes=5-2", 416, "bytes */10", ""},
        {"/ten.htm", "bytes=0-1,5-2", 416, "bytes */10", ""},
        {"/ten.htm", "bytes=0-1,3-4", 200, "", "0123456789"},
        {"/ten.htm", "bytes=20-30,40-50", 200, "", "0123456789"},
        {"/empty.htm", "bytes=0-", 416, "bytes */0", ""},
        {"/empty.htm", "bytes=-5", 200, "", ""},
        {"/nothing.htm", "bytes=5-2", 404, "", ""},
        {"/", "bytes=100-", 302, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.range);
        httplib::Headers headers;
        if (!c.range.empty())
            headers.emplace("Range", c.range);

        const auto got = client.Get(c.path.c_str(), headers);
        const auto head = client.Head(c.path.c_str(), headers);

        ASSERT_TRUE(got && head);
        EXPECT_EQ(got->status, c.status);
        EXPECT_EQ(got->get_header_value("Content-Range"), c.content_range);
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(got->body, c.body);
        }
        EXPECT_EQ(got->get_header_value("Content-Length"), std::to_string(got->body.size()));
        EXPECT_EQ(head->status, c.status);
        EXPECT_EQ(head->get_header_value("Content-Length"), got->get_header_value("Content-Length"));
    }
}

TEST(Serve, ConnectionsThatSendTheirRequestsALineAtATimeDelayARequestButNeverStopIt)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    ServingCli cli(folder, {"walk.gpx"});
    const int port = cli.Port();
    ASSERT_NE(port, 0);
    // Twice as many as there are workers, each sending a header line every
    // 1.5 s, in time for each read, and starting again when cut off.
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<std::string> answers;
    std::vector<std::thread> slow;
    for (int i = 0; i < 8; ++i)
        slow.emplace_back([&] {
            while (!done) {
                const int fd = Connect(port);
                std::string line = "GET / HTTP/1.1\r\n";
                for (int step = 0; !done && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0; ++step) {
                    line = "X-Line-" + std::to_string(step) + ": slow\r\n";
                    for (int wait = 0; wait < 30 && !done; ++wait)
                        std::this_thread::sleep_for(50ms);
                    char answer[12];
                    const ssize_t count = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
                    if (count >= 0) {
                        const std::lock_guard lock(mutex);
                        answers.emplace_back(answer, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
                        break;
                    }
                }
                ::close(fd);
            }
        });
    std::this_thread::sleep_for(500ms);
    // Four held by the workers, one by the accept loop waiting for a free
    // worker; the rest wait in the listen queue.
    const int queued = ListenQueueLength(port);

    const auto start = std::chrono::steady_clock::now();
    const int status = StatusOfRawRequest(port, Get(port, "/"), 30s);
    const auto waited = std::chrono::steady_clock::now() - start;
    done = true;
    for (std::thread& thread : slow)
        thread.join();

    // Answered when the slow ones ahead of it had used their few seconds.
    EXPECT_GE(queued, 3);
    EXPECT_EQ(status, 302);
    EXPECT_LT(waited, 20s);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.front(), "HTTP/1.1 408");
}

TEST(Serve, WithOpenTheBrowserIsGivenTheServedAddress)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    // A stand-in for xdg-open that notes what it is asked to open.
    std::filesystem::create_directories(folder / "bin");
    folder.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    std::filesystem::permissions(folder / "bin/xdg-open", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder / "bin:" + path).c_str(), 1);
    ServingCli cli(folder, {"--open", "walk.gpx"});
    ::setenv("PATH", path.c_str(), 1);

    const std::vector<std::string> addresses = cli.Addresses(1);
    for (int wait = 0; wait < 1000 && !std::filesystem::exists(folder / "bin/opened"); ++wait)
        std::this_thread::sleep_for(10ms);

    ASSERT_EQ(addresses.size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(folder / "bin/opened"));
    EXPECT_EQ(test::ReadAll(folder / "bin/opened"), addresses.front() + "\n");
}

// The listening sockets on `port` in /proc/net/tcp and tcp6, by local address.
std::vector<std::string> ListeningAddresses(int port)
{
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, "%04X", port);
    std::vector<std::string> addresses;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.ends_with(std::string(":") + port_hex))
                addresses.push_back(local);
        }
    }
    return addresses;
}

TEST(Serve, ListensOnTheLoopbackAddressOnly)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    ServingCli cli(folder, {"walk.gpx"});
    const int port = cli.Port();
    ASSERT_NE(port, 0);

    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, "%04X", port);
    EXPECT_EQ(ListeningAddresses(port), std::vector<std::string>{std::string("0100007F:") + port_hex});
    // And the machine's other addresses, where it has any, refuse.
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(::getifaddrs(&interfaces), 0);
    for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if ((ntohl(address.sin_addr.s_addr) >> 24) == 127)
            continue;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << inet_ntoa(address.sin_addr);
        ::close(fd);
    }
    ::freeifaddrs(interfaces);
}

TEST(Serve, ASignalEndsItWithExitZeroTheFolderAsItWasAndThePortFree)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        test::TempFolder folder;
        folder.Write("walk.gpx", kWalk);
        std::filesystem::create_directories(folder / "site");
        ServingCli cli(folder, {"--out-dir", "site", "walk.gpx"});
        const int port = cli.Port();
        ASSERT_NE(port, 0);
        ASSERT_EQ(StatusOfRawRequest(port, Get(port, "/")), 302);

        const int status = cli.Stop(signal);

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "site"))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"walk-OpenStreetMap-Path.htm"});
        EXPECT_EQ(Connect(port), -1) << "still listening";
    }
}

TEST(Serve, UsageErrorsAndATakenPortAreRefusedWithAReason)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    std::filesystem::create_directories(folder / "other");
    folder.Write("other/ride.gpx", kWalk);
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string taken_port = std::to_string(ntohs(address.sin_port));

    const struct {
        std::vector<std::string> args;
        int code;
        std::string reason;
    } cases[] = {
        {{"--serve", "--port", "0", "walk.gpx"}, 2, "not a port from 1 to 65535"},
        {{"--serve", "--port", "65536", "walk.gpx"}, 2, "not a port from 1 to 65535"},
        {{"--serve", "--port", "http", "walk.gpx"}, 2, "not a port from 1 to 65535"},
        {{"--port", "8080", "walk.gpx"}, 2, "--serve"},
        {{"--serve", "--stats", "walk.gpx"}, 2, "--stats"},
        {{"--serve", "walk.gpx", "other/ride.gpx"}, 2, "--out-dir"},
        {{"--serve", "--port", taken_port, "walk.gpx"}, 1, "port " + taken_port},
    };
    for (const auto& c : cases) {
        std::string command = "cd '" + folder.path() + "' && '" + PLOTWISE_CLI + "'";
        for (const std::string& arg : c.args)
            command += " '" + arg + "'";
        command += " >/dev/null 2>.stderr";
        const int status = std::system(command.c_str());
        const std::string err = test::ReadAll(folder / ".stderr");

        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code) << testing::PrintToString(c.args);
        EXPECT_NE(err.find(c.reason), std::string::npos) << testing::PrintToString(c.args) << ": " << err;
    }
    ::close(taken);
}

// The server is a module of its own, loaded for --serve alone: a program
// copied without it still writes its pages, and says what it lacks.
TEST(Serve, AProgramWithoutItsServersModuleWritesThePageAndSaysWhatItLacks)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kWalk);
    std::filesystem::create_directories(folder / "alone");
    std::filesystem::copy_file(PLOTWISE_CLI, folder / "alone/plotwise-cli");

    const std::string command = "cd '" + folder.path() + "' && alone/plotwise-cli --serve walk.gpx >.stdout 2>.stderr";
    const int status = std::system(command.c_str());

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(test::ReadAll(folder / ".stdout").find("Saved as: walk-OpenStreetMap-Path.htm"), std::string::npos);
    EXPECT_EQ(test::ReadAll(folder / ".stderr"),
              "plotwise-cli: the pages cannot be served: the server's module (plotwise-serve.so) cannot be loaded: "
              "not found beside the program or in its library folder\n");
}

} // namespace
} // namespace plotwise
